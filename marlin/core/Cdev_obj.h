// CDivObj: one configured instrument — the driver device of a plug-in, the
// link record the driver keeps, and the device's signal tables.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Device_health.h"
#include "Link_stats.h"
#include "drv_contract.h"

// The plug-in binding copied from a registry entry into every device made from it.
struct DriverBinding {
    std::string DllName;
    PfnNewDevice fnNewDevice = nullptr;
    PfnDeleteDevice fnDeleteDevice = nullptr;
    PfnGetInfo fnGetInfo = nullptr;
    PfnGetTagCount fnGetTagCount = nullptr;
    PfnGetTagInfo fnGetTagInfo = nullptr;
    PfnUpdateData fnUpdateData = nullptr;
    PfnReadData fnReadData = nullptr;
    PfnShowConfigWindow fnShowConfigWindow = nullptr;
    PfnGetConfig fnGetConfig = nullptr;
    PfnSetConfig fnSetConfig = nullptr;
    void *hModule = nullptr;
};

// Counts the devices that exist; the next attached device takes its value as
// its number (the prefix of its signal names). GUI thread only.
extern int32_t dev_cnt;

class CDivObj {
public:
    CDivObj() = default;
    ~CDivObj();  // [ui]
    // The driver keeps the address of Link: the object never moves.
    CDivObj(const CDivObj &) = delete;
    CDivObj &operator=(const CDivObj &) = delete;

    // Creates the driver device and fills the signal tables. The binding must
    // be set. False when the device was refused (the operator has been told and
    // no driver device is left behind).
    bool Attach(const sCOM_Link_dll &link);  // [ui]

    bool attached() const { return counted_; }

    int32_t SigCount = 0;
    std::vector<sTagData_dll> pSigData;  // SigCount records, zero-filled
    std::vector<sTagInfo_dll> pSigInfo;  // SigCount records, names with the number prefix
    DriverBinding Binding;
    uint32_t param = 0;
    sCOM_Link_dll Link{};
    std::string Name;
    std::string DrvName;
    const sDevInfo_dll *pInfo = nullptr;
    bool Configured = false;
    LinkStats Stats;      // this device's exchanges, counted by its port's master
    DeviceHealth Health;  // whether it answers, and its demotion; kept by the polling thread

private:
    bool counted_ = false;  // Attach added this device to dev_cnt
};
