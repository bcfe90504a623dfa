#include "device_table.h"

uint32_t DeviceTable::Add(std::unique_ptr<CDevice> device) {
    std::lock_guard<std::mutex> lock(m_);
    // Handles count up and wrap around, skipping 0 and those still in use.
    while (next_ == 0 || devices_.count(next_) != 0) ++next_;
    const uint32_t handle = next_++;
    devices_.emplace(handle, std::shared_ptr<CDevice>(std::move(device)));
    return handle;
}

std::shared_ptr<CDevice> DeviceTable::Find(uint32_t handle) const {
    std::lock_guard<std::mutex> lock(m_);
    const auto it = devices_.find(handle);
    return it == devices_.end() ? nullptr : it->second;
}

bool DeviceTable::Remove(uint32_t handle) {
    std::shared_ptr<CDevice> gone;
    {
        std::lock_guard<std::mutex> lock(m_);
        const auto it = devices_.find(handle);
        if (it == devices_.end()) return false;
        gone = std::move(it->second);
        devices_.erase(it);
    }
    // Destroyed here, outside the lock, unless a running call still holds it.
    return true;
}

DeviceTable &DeviceTable::Instance() {
    static DeviceTable table;
    return table;
}
