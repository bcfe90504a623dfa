// Shared pieces of the configuration file tests: a scratch folder, files as
// bytes, a configuration core with the real plug-ins, building a
// configuration the way the tree commands do, and a plain-text picture of a
// configuration to compare against.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "App_core.h"
#include "dialogs.h"

namespace cfgtest {

// A folder of its own under the system's temporary folder, removed with
// everything in it.
class ScratchDir {
public:
    ScratchDir() {
        char templ[] = "/tmp/marlin-cfg-XXXXXX";
        if (mkdtemp(templ)) path_ = templ;
    }
    ~ScratchDir() {
        if (path_.empty()) return;
        std::error_code ec;
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(path_, ec);
    }
    ScratchDir(const ScratchDir &) = delete;
    ScratchDir &operator=(const ScratchDir &) = delete;

    const std::string &path() const { return path_; }
    std::string operator/(const std::string &name) const { return path_ + "/" + name; }
    // Names of everything in the folder, sorted.
    std::vector<std::string> Entries() const {
        std::vector<std::string> names;
        for (const auto &e : std::filesystem::directory_iterator(path_)) names.push_back(e.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }

private:
    std::string path_;
};

inline std::string ReadBytes(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

inline void WriteBytes(const std::string &path, const std::string &bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << bytes;
}

// Replaces every {key} in text.
inline std::string Subst(std::string text, const std::vector<std::pair<std::string, std::string>> &values) {
    for (const auto &[key, value] : values) {
        const std::string k = "{" + key + "}";
        for (size_t p = text.find(k); p != std::string::npos; p = text.find(k, p + value.size()))
            text.replace(p, k.size(), value);
    }
    return text;
}

// ---- building a configuration as the tree commands do ----

struct LineSettings {
    uint32_t speed = 9600;
    uint8_t parity = 0;
    uint8_t stop = 0;
    uint16_t wait = 750;
    uint8_t protocol = 0;
    uint16_t guard = CCOM_master::kDefaultGuardTime;
    uint16_t demoteAfter = DeviceHealth::kDefaultDemoteAfter;
    uint16_t demotePeriod = DeviceHealth::kDefaultDemotePeriodS;
};

// Puts the settings into a port's master.
inline void ApplyLineSettings(CCOM_master &m, int com, const LineSettings &s) {
    m.COM_Num = static_cast<uint8_t>(com);
    m.Speed = s.speed;
    m.Parity = s.parity;
    m.StopBits = s.stop;
    m.WaitTime = s.wait;
    m.Protocol = static_cast<PortProtocol>(s.protocol);
    m.GuardTime = s.guard;
    m.DemoteAfter = s.demoteAfter;
    m.DemotePeriod = s.demotePeriod;
}

// Opens COM com and appends it with its node; false when it did not open.
inline bool AddPort(CAppCore &core, int com, const LineSettings &s = {}) {
    auto port = std::make_unique<CCOM_Obj>();
    CCOM_master &m = *port->pMaster;
    ApplyLineSettings(m, com, s);
    if (!m.Open()) return false;
    core.Ports().push_back(std::move(port));
    ConfigTree &tree = core.ConfigTreeModel();
    tree.insert(tree.begin() + RootIndex(tree, 1), {1, "COM" + std::to_string(com)});
    return true;
}

// A device of plug-in dll on the last port, attached, named name.
inline bool AddDevice(CAppCore &core, const std::string &dll, int32_t addr, const std::string &name) {
    CCOM_Obj &port = *core.Ports().back();
    auto dev = std::make_unique<CDivObj>();
    if (!core.pDLLsParam->SelectByFile(dll) || !core.pDLLsParam->BindDevice(*dev)) return false;
    sCOM_Link_dll link{};
    link.ModAddr = addr;
    link.COMNum = port.pMaster->COM_Num;
    link.pSend = port.pMaster->pSend;
    link.pReceipt = port.pMaster->pReceipt;
    if (!dev->Attach(link)) return false;
    dev->Name = name;
    port.vCDivObj.push_back(std::move(dev));
    ConfigTree &tree = core.ConfigTreeModel();
    tree.insert(tree.begin() + RootIndex(tree, 1), {2, name});
    return true;
}

inline void AddGroup(CAppCore &core, const std::string &name) {
    core.Groups().push_back(std::make_unique<COPC_Tags_Group>());
    core.Groups().back()->Name = name;
    core.ConfigTreeModel().push_back({1, name});
}

// A tag in the last group; linked to signal sig of device dev on port port
// when port >= 0, and then renamed to name as the operator may do.
inline void AddTag(CAppCore &core, const std::string &name, int port = -1, int dev = -1, int sig = -1) {
    COPC_Tags_Group &group = *core.Groups().back();
    auto tag = std::make_unique<COPC_Tag_Obj>();
    tag->SetGroupName(group.Name);
    if (port >= 0)
        tag->Link(port, dev, sig,
                  core.Ports()[static_cast<size_t>(port)]
                      ->vCDivObj[static_cast<size_t>(dev)]
                      ->pSigInfo[static_cast<size_t>(sig)]);
    tag->SetName(name);
    group.vOPC_Tags.push_back(std::move(tag));
    core.ConfigTreeModel().push_back({2, name});
}

// ---- pictures of a configuration ----

// The type area a linked tag holds, against the signal its positions name.
inline std::string TagType(const CAppCore &core, const COPC_Tag_Obj &t) {
    static const uint8_t zero[16] = {};
    if (std::memcmp(&t.Record.value, zero, 16) == 0) return "none";
    if (t.PortIdx >= 0 && static_cast<size_t>(t.PortIdx) < core.Ports().size()) {
        const auto &devs = core.Ports()[static_cast<size_t>(t.PortIdx)]->vCDivObj;
        if (t.DevIdx >= 0 && static_cast<size_t>(t.DevIdx) < devs.size()) {
            const CDivObj &d = *devs[static_cast<size_t>(t.DevIdx)];
            if (t.SigIdx >= 0 && t.SigIdx < d.SigCount &&
                std::memcmp(&t.Record.value, d.pSigInfo[static_cast<size_t>(t.SigIdx)].VarType, 16) == 0)
                return "src";
        }
    }
    return "other";
}

// One line per object, in list order: the time type and the changed flag, each port
// with its line settings (the guard and demotion settings only when not
// default) and whether it is open, each device with its
// plug-in, name and address, each group, each tag with its link and type.
inline std::string Describe(const CAppCore &core) {
    std::string s = std::string("time ") +
                    (core.LocalTimeSelected()    ? "L"
                     : core.SystemTimeSelected() ? "S"
                                                 : "-") +
                    " changed " + (core.Changed() ? "1" : "0") + "\n";
    for (const auto &p : core.Ports()) {
        const CCOM_master &m = *p->pMaster;
        s += "COM" + std::to_string(m.COM_Num) + " " + std::to_string(m.Speed) + " " + std::to_string(m.Parity) + " " +
             std::to_string(m.StopBits) + " " + std::to_string(m.WaitTime) + " " +
             std::to_string(static_cast<int>(m.Protocol));
        if (m.GuardTime != CCOM_master::kDefaultGuardTime) s += " guard " + std::to_string(m.GuardTime);
        if (m.DemoteAfter != DeviceHealth::kDefaultDemoteAfter || m.DemotePeriod != DeviceHealth::kDefaultDemotePeriodS)
            s += " demote " + std::to_string(m.DemoteAfter) + "/" + std::to_string(m.DemotePeriod);
        s += std::string(m.IsOpen() ? "" : " closed") + "\n";
        for (const auto &d : p->vCDivObj)
            s += "  " + d->Binding.DllName + " \"" + d->Name + "\" " + std::to_string(d->Link.ModAddr) + "\n";
    }
    for (const auto &g : core.Groups()) {
        s += "group \"" + g->Name + "\"\n";
        for (const auto &t : g->vOPC_Tags)
            s += "  \"" + t->Name + "\" " + (t->Linked ? "1 " : "0 ") + std::to_string(t->PortIdx) + "/" +
                 std::to_string(t->DevIdx) + "/" + std::to_string(t->SigIdx) + " " + TagType(core, *t) +
                 (t->FullName == g->Name + "." + t->Name ? "" : " fullname " + t->FullName) + "\n";
    }
    return s;
}

inline std::vector<std::string> TreeLines(const ConfigTree &tree) {
    std::vector<std::string> lines;
    for (const TreeNode &n : tree) lines.push_back(std::to_string(n.level) + " " + n.text);
    return lines;
}

// The tree the objects call for: the two roots, "COM<n>" per port with its
// devices' names, each group's name with its tags' names, in list order.
inline std::vector<std::string> TreeOfObjects(const CAppCore &core) {
    std::vector<std::string> lines{"0 COM порты"};
    for (const auto &p : core.Ports()) {
        lines.push_back("1 COM" + std::to_string(p->pMaster->COM_Num));
        for (const auto &d : p->vCDivObj) lines.push_back("2 " + d->Name);
    }
    lines.push_back("0 Переменные");
    for (const auto &g : core.Groups()) {
        lines.push_back("1 " + g->Name);
        for (const auto &t : g->vOPC_Tags) lines.push_back("2 " + t->Name);
    }
    return lines;
}

}  // namespace cfgtest
