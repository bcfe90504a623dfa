/*
 * Keeps a per-entry table of device health, guarded by lock_, which opcgate's write check reads on
 * its I/O thread. Assign swaps the table in and installs the check only once. Reset uninstalls the
 * check before clearing the table.
 */
#include "Client_write_gate.h"

#include <utility>

#include "Device_health.h"
#include "opcgate_index.h"

void ClientWriteGate::Assign(std::vector<const DeviceHealth *> byEntry) {
    {
        std::lock_guard<std::mutex> lock(lock_);
        byEntry_ = std::move(byEntry);
    }
    if (!installed_) SetClientWriteCheck(&ClientWriteGate::Check, this);
    installed_ = true;
}

void ClientWriteGate::Reset() {
    // Out of opcgate first: once SetClientWriteCheck has returned, no check
    // still reads the devices.
    if (installed_) SetClientWriteCheck(nullptr, nullptr);
    installed_ = false;
    std::lock_guard<std::mutex> lock(lock_);
    byEntry_.clear();
}

int32_t ClientWriteGate::Check(void *arg, int32_t index) {
    auto *gate = static_cast<ClientWriteGate *>(arg);
    std::lock_guard<std::mutex> lock(gate->lock_);
    if (index < 0 || static_cast<size_t>(index) >= gate->byEntry_.size()) return 0;
    const DeviceHealth *health = gate->byEntry_[static_cast<size_t>(index)];
    // A null entry (no device) or an answering device yields 0, and the write goes through.
    return health && !health->Answering() ? OPCGATE_NO_COMMUNICATION : 0;
}
