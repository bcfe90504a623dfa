// The communication statistics of the configured ports and devices, as lines
// for the log.
#include "App_core.h"
#include "dialogs.h"

// One line per port that has a master, then one line per device on that port; a port without a
// master gives no lines.
std::vector<std::string> CAppCore::StatsReport() const {
    std::vector<std::string> lines;
    for (const auto &port : vCOM_Objects) {
        if (!port->pMaster) continue;
        const std::string name = "COM" + std::to_string(port->pMaster->COM_Num);
        lines.push_back(name + ": " + StatsLine(port->pMaster->Stats().Snapshot()));
        for (const auto &dev : port->vCDivObj)
            lines.push_back(name + ", адрес " + std::to_string(dev->Link.ModAddr & 0xFF) + " (" + dev->Name +
                            "): " + StatsLine(dev->Stats.Snapshot()));
    }
    return lines;
}

void CAppCore::LogStats() const {
    Dialogs().log("Статистика связи:");
    // Each report line goes under the heading, indented by two spaces.
    for (const std::string &line : StatsReport()) Dialogs().log("  " + line);
}
