/*
 * Loads driver plug-ins with dlopen and caches each by name for the life of the process; Device
 * creates one device through those exports and keeps a zero-filled array of tag records, as the
 * host does. Construction, and each Cycle after fnUpdateData, refill the records through
 * fnReadData. The typed accessors check a record's VARIANT type and record a test failure on a
 * mismatch, then still return the value.
 */
#include "plugin.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <mutex>

std::string Plugin::PathOf(const std::string &name) { return std::string(MARLIN_TEST_PLUGS_DIR) + "/" + name + ".so"; }

const Plugin &Plugin::Load(const std::string &name) {
    static std::mutex m;
    static std::map<std::string, std::unique_ptr<Plugin>> loaded;
    std::lock_guard<std::mutex> lock(m);
    // Taking the slot under the lock means concurrent Loads of one name open the library only
    // once.
    auto &slot = loaded[name];
    if (slot) return *slot;
    auto p = std::make_unique<Plugin>();
    p->name = name;
    p->path = PathOf(name);
    p->handle = dlopen(p->path.c_str(), RTLD_NOW | RTLD_LOCAL);
    // A failed load is still cached, so the failure is reported once and later calls get the same
    // record with a null handle.
    if (p->handle == nullptr) {
        ADD_FAILURE() << "cannot load " << p->path << ": " << dlerror();
        slot = std::move(p);
        return *slot;
    }
    // A missing export is reported but does not stop the lookup, so one run lists every absent
    // name.
    auto sym = [&](const char *n) {
        void *s = dlsym(p->handle, n);
        EXPECT_NE(s, nullptr) << name << " lacks " << n;
        return s;
    };
    p->GetInfo = reinterpret_cast<PfnGetInfo>(sym("fnGetInfo"));
    p->NewDevice = reinterpret_cast<PfnNewDevice>(sym("fnNewDevice"));
    p->DeleteDevice = reinterpret_cast<PfnDeleteDevice>(sym("fnDeleteDevice"));
    p->GetTagCount = reinterpret_cast<PfnGetTagCount>(sym("fnGetTagCount"));
    p->GetTagInfo = reinterpret_cast<PfnGetTagInfo>(sym("fnGetTagInfo"));
    p->UpdateData = reinterpret_cast<PfnUpdateData>(sym("fnUpdateData"));
    p->ReadData = reinterpret_cast<PfnReadData>(sym("fnReadData"));
    p->ShowConfigWindow = reinterpret_cast<PfnShowConfigWindow>(sym("fnShowConfigWindow"));
    p->GetConfig = reinterpret_cast<PfnGetConfig>(sym("fnGetConfig"));
    p->SetConfig = reinterpret_cast<PfnSetConfig>(sym("fnSetConfig"));
    slot = std::move(p);
    return *slot;
}

Device::Device(const Plugin &plugin, sCOM_Link_dll *link) : plugin_(plugin) {
    handle_ = plugin_.NewDevice(link);
    // A zero or negative count gives an empty record array.
    const int32_t n = plugin_.GetTagCount(handle_);
    // Zero-filled, as the host allocates them, so no WriteReq starts at 2.
    data_.assign(static_cast<std::size_t>(n > 0 ? n : 0), sTagData_dll{});
    // Fills the records with the plug-in's initial values before any cycle runs.
    Read();
}

Device::~Device() { plugin_.DeleteDevice(handle_); }

void Device::Cycle() {
    EXPECT_EQ(plugin_.UpdateData(handle_, 0, 0), DRV_UPDATEDATA_RESULT);
    Read();
}

void Device::Read() { EXPECT_EQ(plugin_.ReadData(handle_, data_.data()), DRV_READDATA_RESULT); }

std::vector<sTagInfo_dll> Device::Info() const {
    // Zeroed room for DRV_MAX_TAGS entries lets the plug-in write as many as it may; the result is
    // then cut to the tag count.
    std::vector<sTagInfo_dll> info(DRV_MAX_TAGS);
    std::memset(info.data(), 0, info.size() * sizeof(sTagInfo_dll));
    EXPECT_EQ(plugin_.GetTagInfo(handle_, info.data()), DRV_GETTAGINFO_RESULT);
    info.resize(data_.size());
    return info;
}

bool Device::Bool(int i) const {
    const VARIANT v = data_[static_cast<std::size_t>(i)].Value;
    EXPECT_EQ(v.vt, VT_BOOL) << "tag " << i;
    EXPECT_TRUE(v.boolVal == 0 || v.boolVal == 1) << "tag " << i << " holds " << v.boolVal;
    return v.boolVal != 0;
}

uint32_t Device::UI2(int i) const {
    const VARIANT v = data_[static_cast<std::size_t>(i)].Value;
    EXPECT_EQ(v.vt, VT_UI2) << "tag " << i;
    EXPECT_LE(v.ulVal, 0xFFFFu) << "tag " << i << ": a VT_UI2 is stored zero-extended";
    return v.ulVal;
}

float Device::R4(int i) const {
    const VARIANT v = data_[static_cast<std::size_t>(i)].Value;
    EXPECT_EQ(v.vt, VT_R4) << "tag " << i;
    return v.fltVal;
}

double Device::R8(int i) const {
    const VARIANT v = data_[static_cast<std::size_t>(i)].Value;
    EXPECT_EQ(v.vt, VT_R8) << "tag " << i;
    return v.dblVal;
}

uint64_t Device::Stamp(int i) const {
    const FILETIME t = data_[static_cast<std::size_t>(i)].TimeStamp;
    // High word 1 and low word 2 give 0x0000000100000002.
    return (static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
}

std::vector<std::string> TagNames(const std::vector<sTagInfo_dll> &info) {
    std::vector<std::string> names;
    // strnlen keeps a name that fills its whole field without a terminator inside the field.
    for (const auto &rec : info) names.emplace_back(rec.TagName, strnlen(rec.TagName, sizeof rec.TagName));
    return names;
}
