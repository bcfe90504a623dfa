// The plug-in's table of its devices. The contract's device handle is 32
// bits wide while device objects live at 64-bit addresses, so the handle is
// a number that the table maps to the device, never a truncated pointer.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "cdevice.h"

class DeviceTable {
public:
    // [ui] Takes the device over and returns its new handle (never 0).
    uint32_t Add(std::unique_ptr<CDevice> device);
    // [any] The device of `handle`, or null for 0 and unknown handles. The
    // returned reference keeps the device alive until the caller's export
    // call ends, even if the device is removed meanwhile.
    std::shared_ptr<CDevice> Find(uint32_t handle) const;
    // [ui] Forgets the device; it is destroyed when no call uses it any more.
    // False when the handle was unknown.
    bool Remove(uint32_t handle);

    // The one table of the plug-in.
    static DeviceTable &Instance();

private:
    mutable std::mutex m_;  // guards next_ and devices_; no other lock is taken while held
    uint32_t next_ = 1;
    std::unordered_map<uint32_t, std::shared_ptr<CDevice>> devices_;
};
