// A driver plug-in opened with dlopen from the build's Plugs folder, with
// its ten exports resolved by name.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "drv_contract.h"

struct Plugin {
    std::string name;
    std::string path;
    void *handle = nullptr;

    PfnGetInfo GetInfo = nullptr;
    PfnNewDevice NewDevice = nullptr;
    PfnDeleteDevice DeleteDevice = nullptr;
    PfnGetTagCount GetTagCount = nullptr;
    PfnGetTagInfo GetTagInfo = nullptr;
    PfnUpdateData UpdateData = nullptr;
    PfnReadData ReadData = nullptr;
    PfnShowConfigWindow ShowConfigWindow = nullptr;
    PfnGetConfig GetConfig = nullptr;
    PfnSetConfig SetConfig = nullptr;

    // Loads Plugs/<name>.so once per process; the library stays loaded, as
    // the host keeps it. Fails the calling test when it cannot.
    static const Plugin &Load(const std::string &name);
    static std::string PathOf(const std::string &name);
};

// One device of a plug-in on a link record, with the host's data records
// for it; deleted with the object.
class Device {
public:
    Device(const Plugin &plugin, sCOM_Link_dll *link);
    ~Device();
    Device(const Device &) = delete;
    Device &operator=(const Device &) = delete;

    uint32_t handle() const { return handle_; }
    int count() const { return static_cast<int>(data_.size()); }
    // One cycle of the polling thread: fnUpdateData, then fnReadData.
    void Cycle();
    void Read();
    sTagData_dll &data(int i) { return data_[static_cast<std::size_t>(i)]; }
    std::vector<sTagData_dll> &records() { return data_; }
    std::vector<sTagInfo_dll> Info() const;

    // Value bytes of a record, as the host reads them.
    bool Bool(int i) const;
    uint32_t UI2(int i) const;
    float R4(int i) const;
    double R8(int i) const;
    uint64_t Stamp(int i) const;

private:
    const Plugin &plugin_;
    uint32_t handle_;
    std::vector<sTagData_dll> data_;
};

// The tags' names, in order.
std::vector<std::string> TagNames(const std::vector<sTagInfo_dll> &info);
