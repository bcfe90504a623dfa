/*
 * Answers the configuration editor's questions about a new or changed device, port or tag. It
 * finds a free bus address on a port, checks whether a device's protocol fits its port and builds
 * the refusal text when it does not. It also lists the COM numbers no port holds yet, the tag
 * names that would clash in a group, and the tags that point at a given signal. Each function only
 * reads the objects it is given and returns a fresh value.
 */
#include "Config_rules.h"

#include <algorithm>
#include <set>

#include "App_core.h"

// Collects every address the port's devices use, then scans upward from kFirstDeviceAddr: with
// devices at 1, 2 and 4 it returns 3.
int32_t FirstFreeAddress(const CCOM_Obj &port) {
    std::set<int32_t> used;
    for (const auto &d : port.vCDivObj) used.insert(d->Link.ModAddr);
    for (int32_t a = kFirstDeviceAddr; a <= kLastDeviceAddr; ++a)
        if (!used.count(a)) return a;
    return kLastDeviceAddr;
}

const char *ProtocolText(PortProtocol p) {
    switch (p) {
    case PortProtocol::Modbus: return "Modbus";
    case PortProtocol::Vega: return "Vega";
    }
    return "?";
}

// Compares the enumerator's numeric value with the plug-in's code, so the two numberings must
// agree.
bool ProtocolMatches(PortProtocol p, uint8_t protType) { return static_cast<uint8_t>(p) == protType; }

std::string ProtocolMismatchText(const std::string &device, uint8_t protType, PortProtocol port) {
    // Codes above Vega's have no name and show as their number: protType 5 gives "№5".
    const std::string own = protType <= static_cast<uint8_t>(PortProtocol::Vega)
                                ? ProtocolText(static_cast<PortProtocol>(protType))
                                : "№" + std::to_string(protType);
    return "Устройство \"" + device + "\" работает по протоколу " + own + ", а порт настроен на протокол " +
           ProtocolText(port) + ".\nУстройство не добавлено: выберите порт с протоколом " + own +
           " или измените параметры порта.";
}

std::vector<int> FreeComPorts(const CAppCore &core, const std::vector<int> &machine, int keep) {
    std::set<int> used;
    // A port without a master holds no COM number. keep passes even when used: machine {1,2,3},
    // ports on 2 and 3, keep 3 gives {1,3}.
    for (const auto &p : core.Ports())
        if (p->pMaster) used.insert(p->pMaster->COM_Num);
    std::vector<int> out;
    std::copy_if(machine.begin(), machine.end(), std::back_inserter(out),
                 [&](int n) { return n == keep || !used.count(n); });
    return out;
}

std::vector<std::string> TakenTagNames(const COPC_Tags_Group &group, const std::vector<std::string> &names, int skip) {
    std::set<std::string> have, seen, told;
    for (size_t i = 0; i < group.vOPC_Tags.size(); ++i)
        if (static_cast<int>(i) != skip) have.insert(group.vOPC_Tags[i]->Name);
    std::vector<std::string> out;
    for (const std::string &n : names) {
        // have catches clashes with the group, seen catches a name's second appearance in names,
        // and told reports each name once: tags A,B with skip 1 and names {B,A,C,C} give {A,C}.
        if ((have.count(n) || !seen.insert(n).second) && told.insert(n).second) out.push_back(n);
    }
    return out;
}

std::vector<std::string> TagsLinkedTo(const CAppCore &core, int port, int dev, int sig) {
    std::vector<std::string> out;
    for (const auto &g : core.Groups())
        for (const auto &t : g->vOPC_Tags)
            if (t->Linked && t->PortIdx == port && t->DevIdx == dev && t->SigIdx == sig)
                out.push_back(g->Name + "." + t->Name);
    return out;
}
