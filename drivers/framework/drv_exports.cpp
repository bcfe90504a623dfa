// The ten exports of a driver plug-in, on top of the device base class and
// the model the plug-in's entry unit selects. Compiled into every plug-in.
#include <cstdio>
#include <cstring>

#include "device_table.h"
#include "drv_contract.h"
#include "drv_model.h"
#include "fshowform.h"

namespace {

std::shared_ptr<CDevice> Lookup(uint32_t device, const char *caller) {
    std::shared_ptr<CDevice> found = DeviceTable::Instance().Find(device);
    if (!found) std::fprintf(stderr, "%s: %s: unknown device handle %u\n", drv::Model().DevName, caller, device);
    return found;
}

sDevInfo_dll MakeInfo() {
    sDevInfo_dll info{};
    info.Version = DRV_INTERFACE_VERSION;
    std::strncpy(info.DevName, drv::Model().DevName, sizeof info.DevName - 1);
    info.Reserved = 0;
    info.ProtType = drv::Model().ProtType;
    return info;
}

}  // namespace

extern "C" {

// [any] Filled once; the record stays valid while the plug-in is loaded.
sDevInfo_dll *fnGetInfo(void) {
    static sDevInfo_dll info = MakeInfo();
    return &info;
}

// [ui]
uint32_t DRV_STDCALL fnNewDevice(sCOM_Link_dll *link) {
    if (link == nullptr) {
        std::fprintf(stderr, "%s: fnNewDevice: no link record, no device created\n", drv::Model().DevName);
        return 0;
    }
    std::unique_ptr<CDevice> device = drv::NewModelDevice();
    device->Init(link);
    return DeviceTable::Instance().Add(std::move(device));
}

// [ui]
void DRV_STDCALL fnDeleteDevice(uint32_t device) {
    if (device == 0) return;
    if (!DeviceTable::Instance().Remove(device))
        std::fprintf(stderr, "%s: fnDeleteDevice: unknown device handle %u\n", drv::Model().DevName, device);
}

// [any]
int32_t DRV_STDCALL fnGetTagCount(uint32_t device) {
    const auto dev = Lookup(device, "fnGetTagCount");
    return dev ? dev->TagCount() : 0;
}

// [ui]
int32_t DRV_STDCALL fnGetTagInfo(uint32_t device, sTagInfo_dll *records) {
    const auto dev = Lookup(device, "fnGetTagInfo");
    if (dev && records != nullptr) dev->GetTagInfo(records);
    return DRV_GETTAGINFO_RESULT;
}

// [poll]
int32_t DRV_STDCALL fnUpdateData(uint32_t device, uint32_t, uint32_t) {
    const auto dev = Lookup(device, "fnUpdateData");
    if (dev) dev->Poll();
    return DRV_UPDATEDATA_RESULT;
}

// [poll] (and once on the GUI thread at device creation, before polling starts)
int32_t DRV_STDCALL fnReadData(uint32_t device, sTagData_dll *records) {
    const auto dev = Lookup(device, "fnReadData");
    if (dev && records != nullptr) dev->ReadData(records);
    return DRV_READDATA_RESULT;
}

// [ui]
uint8_t DRV_STDCALL fnShowConfigWindow(uint32_t device, uint32_t, uint32_t) {
    const auto dev = Lookup(device, "fnShowConfigWindow");
    if (dev) ShowConfigWindow(dev->Link());
    return 1;
}

// [any]
void *DRV_STDCALL fnGetConfig(uint32_t device) {
    const auto dev = Lookup(device, "fnGetConfig");
    return dev ? dev->Config() : nullptr;
}

// [ui] The text is accepted and discarded.
void DRV_STDCALL fnSetConfig(uint32_t, const char *) {}

}  // extern "C"
