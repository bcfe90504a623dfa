/*
 * Builds test configurations in memory: fabricated devices with typed signals, VARIANT values from
 * raw bits or floating-point numbers, tag groups holding tags that are either linked to a device
 * signal or only named, the tree model listing ports, devices, groups and tags, and signal records
 * written through a port. AddLinkedTag and SetRecord index ports, devices and signals that must
 * already be in the core. BuildTreeModel reads the ports and groups as they stand when it runs.
 */
#include "config_builders.h"

#include <cstring>

#include "variant.h"

namespace testcfg {

std::unique_ptr<CDivObj> FabricatedDevice(const std::vector<FabricatedSignal> &signalList) {
    auto dev = std::make_unique<CDivObj>();
    const size_t n = signalList.size();
    dev->SigCount = static_cast<int32_t>(n);
    // assign value-initialises every record, so each TagName starts zeroed.
    dev->pSigInfo.assign(n, sTagInfo_dll{});
    dev->pSigData.assign(n, sTagData_dll{});
    for (size_t i = 0; i < n; ++i) {
        sTagInfo_dll &info = dev->pSigInfo[i];
        info.Access = signalList[i].access;
        // Copying at most size-1 bytes keeps the zeroed last byte as the terminator. Longer names
        // are cut short.
        std::strncpy(info.TagName, signalList[i].name.c_str(), sizeof info.TagName - 1);
        // VarType takes the raw bytes of the VARTYPE value.
        std::memcpy(info.VarType, &signalList[i].vt, sizeof signalList[i].vt);
        dev->pSigData[i].Value.vt = signalList[i].vt;
    }
    return dev;
}

VARIANT Var(VARTYPE vt, int64_t bits) {
    VARIANT v;
    VariantInit(&v);
    v.vt = vt;
    // llVal writes all 64 bits of the value union, so bits is the raw payload. VarR4 and VarR8
    // then overwrite it through the floating-point member.
    v.llVal = bits;
    return v;
}

VARIANT VarR4(float f) {
    VARIANT v = Var(VT_R4, 0);
    v.fltVal = f;
    return v;
}

VARIANT VarR8(double d) {
    VARIANT v = Var(VT_R8, 0);
    v.dblVal = d;
    return v;
}

COPC_Tags_Group &AddGroup(CAppCore &core, const std::string &name) {
    auto g = std::make_unique<COPC_Tags_Group>();
    g->Name = name;
    core.Groups().push_back(std::move(g));
    // The group is owned through unique_ptr, so the returned reference survives later growth of
    // the vector.
    return *core.Groups().back();
}

COPC_Tag_Obj &AddLinkedTag(CAppCore &core, COPC_Tags_Group &g, int p, int d, int s) {
    auto t = std::make_unique<COPC_Tag_Obj>();
    // p, d and s are not range-checked and must name an existing port, device and signal.
    const CDivObj &dev = *core.Ports()[static_cast<size_t>(p)]->vCDivObj[static_cast<size_t>(d)];
    t->Link(p, d, s, dev.pSigInfo[static_cast<size_t>(s)]);
    t->SetGroupName(g.Name);
    g.vOPC_Tags.push_back(std::move(t));
    return *g.vOPC_Tags.back();
}

COPC_Tag_Obj &AddUnlinkedTag(COPC_Tags_Group &g, const std::string &name) {
    auto t = std::make_unique<COPC_Tag_Obj>();
    t->SetName(name);
    t->SetGroupName(g.Name);
    g.vOPC_Tags.push_back(std::move(t));
    return *g.vOPC_Tags.back();
}

void BuildTreeModel(CAppCore &core) {
    core.ResetTree();
    ConfigTree &t = core.ConfigTreeModel();
    ConfigTree ports;
    for (const auto &p : core.Ports()) {
        ports.push_back({1, "COM" + std::to_string(p->pMaster->COM_Num)});
        for (const auto &d : p->vCDivObj) ports.push_back({2, d->Name});
    }
    // Port entries go after the first entry of the reset tree: each port at depth 1 named COM plus
    // its number, then its devices at depth 2. Groups and their tags are appended at the end.
    t.insert(t.begin() + 1, ports.begin(), ports.end());
    for (const auto &g : core.Groups()) {
        t.push_back({1, g->Name});
        for (const auto &tag : g->vOPC_Tags) t.push_back({2, tag->Name});
    }
}

void SetRecord(CAppCore &core, int p, int d, int s, const VARIANT &value, bool good, FILETIME stamp) {
    // The record is changed inside WithSignal's callback. Quality is 1 for good and 0 otherwise.
    core.Ports()[static_cast<size_t>(p)]->WithSignal(d, s, [&](sTagData_dll &r) {
        r.Value = value;
        r.Quality = good ? 1 : 0;
        r.TimeStamp = stamp;
    });
}

}  // namespace testcfg
