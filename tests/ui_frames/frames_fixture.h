// A core over a configuration made by hand for the detail frames: ports that
// are never opened, devices whose signals and driver information the test
// describes (no plug-in behind them, so no polling thread touches the
// records), groups and tags linked to them; messages go to a script.
#pragma once

#include <QAbstractItemModel>

#include <memory>
#include <string>
#include <vector>

#include "config_builders.h"
#include "App_core.h"
#include "dialogs.h"

namespace uitest {

struct PortSpec {
    uint8_t comNum;
    uint32_t speed = 9600;
    uint8_t parity = 0;
    uint8_t stopBits = 0;
};

struct DeviceSpec {
    std::string name;
    std::string drvName;
    uint16_t version;
    std::vector<VARTYPE> signalTypes;
};

class FrameCore {
public:
    FrameCore();
    ~FrameCore();

    // Signals are named "<port>_<device>_S<n>".
    CCOM_Obj &AddPort(const PortSpec &port, const std::vector<DeviceSpec> &devices = {});
    COPC_Tags_Group &AddGroup(const std::string &name);
    COPC_Tag_Obj &AddTag(COPC_Tags_Group &g, int p, int d, int s);
    COPC_Tag_Obj &AddUnlinkedTag(COPC_Tags_Group &g, const std::string &name);
    // Sets a source record as a driver would (quality 1 good, 0 bad).
    void SetRecord(int p, int d, int s, const VARIANT &value, bool good, FILETIME stamp);

    ScriptedDialogs dialogs;
    std::unique_ptr<CAppCore> core;
    int closeRequests = 0;

private:
    ScopedDialogService guard_{dialogs};
    std::vector<std::unique_ptr<sDevInfo_dll>> infos_;
};

using testcfg::Var;
using testcfg::VarR8;
// A FILETIME from calendar fields.
FILETIME Stamp(uint16_t year, uint16_t month, uint16_t day, uint16_t h, uint16_t m, uint16_t s, uint16_t ms);

using Table = std::vector<std::vector<std::string>>;
// Every cell's display text, row by row.
Table Cells(const QAbstractItemModel &model);
std::vector<std::string> Headers(const QAbstractItemModel &model);

}  // namespace uitest
