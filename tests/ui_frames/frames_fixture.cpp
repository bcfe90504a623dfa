/*
 * Builds the frame tests' core. Each FrameCore owns a CAppCore made without plug-ins, counts its
 * close requests, and adds ports, devices, groups and tags straight into the core's lists. AddPort
 * fabricates one read-only signal per listed type. It gives each device a zeroed driver-info
 * block, which infos_ keeps alive because the device holds only a pointer to it. The free helpers
 * turn calendar fields into a FILETIME and read a model's display texts and horizontal headers as
 * plain strings.
 */
#include "config_builders.h"
#include "frames_fixture.h"

#include <cstring>

#include "filetime.h"
#include "variant.h"

namespace uitest {

FrameCore::FrameCore() {
    core = std::make_unique<CAppCore>(UI_FRAMES_NO_PLUGS);
    // The hook captures this, so the core must go before the fixture does.
    core->closeRequested = [this] { ++closeRequests; };
}

// Without this reset, members would be destroyed in reverse order, and infos_ would go before the
// core whose devices point into it.
FrameCore::~FrameCore() { core.reset(); }

CCOM_Obj &FrameCore::AddPort(const PortSpec &spec, const std::vector<DeviceSpec> &devices) {
    auto port = std::make_unique<CCOM_Obj>();
    port->pMaster->COM_Num = spec.comNum;
    port->pMaster->Speed = spec.speed;
    port->pMaster->Parity = spec.parity;
    port->pMaster->StopBits = spec.stopBits;
    for (const DeviceSpec &ds : devices) {
        std::vector<testcfg::FabricatedSignal> described;
        // Names use the port's coming index (the current port count) and the device's index within
        // the port. For example, the second signal of the first device on the first port is
        // 0_0_S1.
        for (size_t i = 0; i < ds.signalTypes.size(); ++i)
            described.push_back({ds.signalTypes[i], DRV_ACCESS_READ_ONLY,
                                 std::to_string(core->Ports().size()) + "_" + std::to_string(port->vCDivObj.size()) +
                                     "_S" + std::to_string(i)});
        auto dev = testcfg::FabricatedDevice(described);
        dev->Name = ds.name;
        dev->DrvName = ds.drvName;
        auto info = std::make_unique<sDevInfo_dll>();
        // Every field is zeroed, and then only Version is set.
        std::memset(info.get(), 0, sizeof *info);
        info->Version = ds.version;
        dev->pInfo = info.get();
        infos_.push_back(std::move(info));
        port->vCDivObj.push_back(std::move(dev));
    }
    core->Ports().push_back(std::move(port));
    // The reference stays valid while the core holds the unique_ptr, even if the vector grows
    // later.
    return *core->Ports().back();
}

COPC_Tags_Group &FrameCore::AddGroup(const std::string &name) { return testcfg::AddGroup(*core, name); }

COPC_Tag_Obj &FrameCore::AddTag(COPC_Tags_Group &g, int p, int d, int s) {
    return testcfg::AddLinkedTag(*core, g, p, d, s);
}

COPC_Tag_Obj &FrameCore::AddUnlinkedTag(COPC_Tags_Group &g, const std::string &name) {
    return testcfg::AddUnlinkedTag(g, name);
}

void FrameCore::SetRecord(int p, int d, int s, const VARIANT &value, bool good, FILETIME stamp) {
    testcfg::SetRecord(*core, p, d, s, value, good, stamp);
}

FILETIME Stamp(uint16_t year, uint16_t month, uint16_t day, uint16_t h, uint16_t m, uint16_t s, uint16_t ms) {
    // Fields in order are year, month, day of week (left 0), day, hour, minute, second and
    // millisecond.
    SYSTEMTIME st{year, month, 0, day, h, m, s, ms};
    FILETIME ft{};
    SystemTimeToFileTime(st, ft);
    return ft;
}

Table Cells(const QAbstractItemModel &model) {
    Table t;
    for (int r = 0; r < model.rowCount(); ++r) {
        std::vector<std::string> row;
        for (int c = 0; c < model.columnCount(); ++c) row.push_back(model.index(r, c).data().toString().toStdString());
        t.push_back(row);
    }
    return t;
}

std::vector<std::string> Headers(const QAbstractItemModel &model) {
    std::vector<std::string> h;
    for (int c = 0; c < model.columnCount(); ++c)
        h.push_back(model.headerData(c, Qt::Horizontal).toString().toStdString());
    return h;
}

}  // namespace uitest
