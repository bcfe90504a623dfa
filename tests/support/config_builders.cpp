#include "config_builders.h"

namespace testcfg {

COPC_Tags_Group &AddGroup(CAppCore &core, const std::string &name) {
    auto g = std::make_unique<COPC_Tags_Group>();
    g->Name = name;
    core.vOPC_Groups.push_back(std::move(g));
    return *core.vOPC_Groups.back();
}

COPC_Tag_Obj &AddLinkedTag(CAppCore &core, COPC_Tags_Group &g, int p, int d, int s) {
    auto t = std::make_unique<COPC_Tag_Obj>();
    const CDivObj &dev = *core.vCOM_Objects[static_cast<size_t>(p)]->vCDivObj[static_cast<size_t>(d)];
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

void SetRecord(CAppCore &core, int p, int d, int s, const VARIANT &value, bool good, FILETIME stamp) {
    core.vCOM_Objects[static_cast<size_t>(p)]->WithSignal(d, s, [&](sTagData_dll &r) {
        r.Value = value;
        r.Quality = good ? 1 : 0;
        r.TimeStamp = stamp;
    });
}

}  // namespace testcfg
