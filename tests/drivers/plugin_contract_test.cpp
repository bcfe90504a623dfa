// Every plug-in against the contract: what it exports, how it describes
// itself and its tags, the state of a new device, and the exports' handling
// of handles.
#include <gtest/gtest.h>

#include <array>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>

#include "test_time.h"
#include "plugin.h"
#include "scripted_link.h"

namespace {

// The six plug-in base names the looped tests run over; Plugin::PathOf and Plugin::Load take
// these, so a plug-in added here joins the export, new-device and handle tests, while kInfo and
// kTags keep their own lists.
const char *const kPlugins[] = {"sokol_drv", "berkut_drv", "orlan_drv", "kedr_drv", "pihta_drv", "vega_drv"};

// Returns the names nm reports from the library at path; if popen fails the set is empty, so the
// comparison against the contract's export set then fails instead of passing quietly.
std::set<std::string> DynamicExports(const std::string &path) {
    std::set<std::string> names;
    // nm's -D reads the dynamic symbol table and --defined-only drops imported symbols, so only
    // what the library itself exports is listed.
    const std::string cmd = std::string(MARLIN_TEST_NM) + " -D --defined-only " + path;
    FILE *p = popen(cmd.c_str(), "r");
    if (p == nullptr) return names;
    char line[512];
    while (std::fgets(line, sizeof line, p) != nullptr) {
        char addr[64], type[8], name[256];
        // A line without all three fields (address, type, name) is skipped; the field widths keep
        // sscanf within the buffers, e.g. at most 255 name characters plus the NUL.
        if (std::sscanf(line, "%63s %7s %255s", addr, type, name) == 3) names.insert(name);
    }
    // A nonzero nm exit fails the test with the command shown, even when some names were read.
    EXPECT_EQ(pclose(p), 0) << cmd;
    return names;
}

// Set equality ignores order, but any extra or missing export fails, including helpers a plug-in
// exposes by accident.
TEST(PluginExports, ExactlyTheTenContractFunctions) {
    const std::set<std::string> expected = DRV_EXPORT_NAMES;
    for (const char *name : kPlugins) {
        SCOPED_TRACE(name);
        EXPECT_EQ(DynamicExports(Plugin::PathOf(name)), expected);
    }
}

// Expected GetInfo fields for one plug-in, plus the tag count a new device of it reports.
struct InfoCase {
    const char *plugin;
    const char *devName;
    uint8_t protType;
    int tags;
};

const InfoCase kInfo[] = {
    {"sokol_drv", "Sokol", 0, 16}, {"berkut_drv", "Berkut", 0, 48}, {"orlan_drv", "Orlan", 0, 4},
    {"kedr_drv", "Kedr", 0, 32},   {"pihta_drv", "Pihta", 0, 32},   {"vega_drv", "Прибор Vega", 1, 120},
};

TEST(PluginInfo, NameVersionProtocolAndTagCount) {
    for (const auto &c : kInfo) {
        SCOPED_TRACE(c.plugin);
        const Plugin &p = Plugin::Load(c.plugin);
        ASSERT_NE(p.GetInfo, nullptr);
        const sDevInfo_dll *info = p.GetInfo();
        EXPECT_EQ(info->Version, 2);
        EXPECT_STREQ(info->DevName, c.devName);
        EXPECT_EQ(info->Reserved, 0);
        EXPECT_EQ(info->ProtType, c.protType);
        // A second call must hand back the same pointer, so the record lives inside the plug-in
        // and a caller may keep it.
        EXPECT_EQ(p.GetInfo(), info) << "the record is static";

        ScriptedLink line;
        Device dev(p, line.link());
        // The count is taken from a device over a ScriptedLink with no replies, so it must not
        // depend on anything read from the line.
        EXPECT_EQ(dev.count(), c.tags);
    }
}

// The names are spot checks at the listed indices only; each types entry is a half-open range
// [first, last) with the VARTYPE in element 2; access must hold for every tag.
struct TagCase {
    const char *plugin;
    std::vector<std::pair<int, std::string>> names;  // index -> name
    std::vector<std::array<int, 3>> types;           // [first, last) -> VARTYPE
    uint8_t access;
};

// Most groups list only their end indices, e.g. berkut's 16 and 23 for the counters; the
// uniqueness check covers the names in between.
const TagCase kTags[] = {
    {"sokol_drv",
     {{0, "Обрыв IN1"},
      {1, "Обрыв IN2"},
      {2, "Обрыв IN3"},
      {3, "Обрыв IN4"},
      {4, "Обрыв IN5"},
      {5, "Обрыв IN6"},
      {6, "Обрыв IN7"},
      {7, "Обрыв IN8"},
      {8, "IN1"},
      {9, "IN2"},
      {10, "IN3"},
      {11, "IN4"},
      {12, "IN5"},
      {13, "IN6"},
      {14, "IN7"},
      {15, "IN8"}},
     {{0, 8, VT_BOOL}, {8, 16, VT_UI2}},
     DRV_ACCESS_READ_ONLY},
    {"berkut_drv",
     {{0, "Обрыв IN0"},
      {7, "Обрыв IN7"},
      {8, "IN0"},
      {15, "IN7"},
      {16, "Cnt DI 0"},
      {23, "Cnt DI 7"},
      {24, "DI 0"},
      {33, "DI 9"},
      {34, "DI 10"},
      {47, "DI 23"}},
     {{0, 8, VT_BOOL}, {8, 24, VT_UI2}, {24, 48, VT_BOOL}},
     DRV_ACCESS_READ_ONLY},
    {"orlan_drv",
     {{0, "HighTime"}, {1, "LowTime"}, {2, "EdgeCount"}, {3, "Frequency"}},
     {{0, 3, VT_UI2}, {3, 4, VT_R4}},
     DRV_ACCESS_READ_ONLY},
    {"kedr_drv",
     {{0, "DI 0"}, {15, "DI 15"}, {16, "Cnt DI 0"}, {31, "Cnt DI 15"}},
     {{0, 16, VT_BOOL}, {16, 32, VT_UI2}},
     DRV_ACCESS_READ_ONLY},
    {"pihta_drv", {{0, "DO 0"}, {9, "DO 9"}, {10, "DO 10"}, {31, "DO 31"}}, {{0, 32, VT_BOOL}}, DRV_ACCESS_READ_WRITE},
    {"vega_drv",
     {{0, "Физ. велич. IN1"},
      {47, "Физ. велич. IN48"},
      {48, "Код АЦП IN1"},
      {95, "Код АЦП IN48"},
      {96, "TTL DI1"},
      {103, "TTL DI8"},
      {104, "+24V DI1"},
      {111, "+24V DI8"},
      {112, "+24V DI9"},
      {119, "+24V DI16"}},
     {{0, 48, VT_R8}, {48, 96, VT_UI2}, {96, 120, VT_BOOL}},
     DRV_ACCESS_READ_ONLY},
};

TEST(PluginTags, NamesTypesAndAccess) {
    for (const auto &c : kTags) {
        SCOPED_TRACE(c.plugin);
        const Plugin &p = Plugin::Load(c.plugin);
        ScriptedLink line;
        Device dev(p, line.link());
        const auto info = dev.Info();
        const auto names = TagNames(info);
        for (const auto &[i, name] : c.names) EXPECT_EQ(names[static_cast<std::size_t>(i)], name) << "tag " << i;
        // Equal sizes of the name set and the name list mean no two tags share a name, including
        // the unlisted ones.
        EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), names.size()) << "names are unique";
        for (const auto &range : c.types) {
            for (int i = range[0]; i < range[1]; ++i) {
                VARTYPE vt;
                // VarType is a byte array, so the VARTYPE is copied out with memcpy rather than
                // read through a cast pointer, which would need matching alignment.
                std::memcpy(&vt, info[static_cast<std::size_t>(i)].VarType, sizeof vt);
                EXPECT_EQ(vt, range[2]) << "tag " << i;
            }
        }
        // Every record is checked, not only the spot-checked indices.
        for (const auto &rec : info) EXPECT_EQ(rec.Access, c.access) << rec.TagName;
    }
}

TEST(PluginTags, OnlyTheVarTypeBytesOfTheTypeAreaAreWritten) {
    const Plugin &p = Plugin::Load("orlan_drv");
    ScriptedLink line;
    Device dev(p, line.link());
    std::vector<sTagInfo_dll> info(DRV_MAX_TAGS);
    // The 0xEE fill makes any byte the plug-in touches visible; orlan reports four tags, far fewer
    // than DRV_MAX_TAGS.
    std::memset(info.data(), 0xEE, info.size() * sizeof(sTagInfo_dll));
    EXPECT_EQ(p.GetTagInfo(dev.handle(), info.data()), DRV_GETTAGINFO_RESULT);
    for (int i = 0; i < 4; ++i) {
        const sTagInfo_dll &rec = info[static_cast<std::size_t>(i)];
        // Bytes from 2 on must keep the fill, so only the first two bytes of the type area (the
        // VARTYPE) may be written.
        for (int b = 2; b < 16; ++b) EXPECT_EQ(rec.VarType[b], 0xEE) << "tag " << i << " byte " << b;
        // All 100 name bytes are the driver's: NUL-padded after the name.
        EXPECT_EQ(rec.TagName[99], 0);
    }
    // Record 4 follows orlan's last tag; an Access still at 0xEE shows no record was written past
    // the tag count.
    EXPECT_EQ(info[4].Access, 0xEE) << "nothing past the last tag";
}

// A stamp must lie between two clock readings taken around construction; both are truncated to the
// millisecond, as the drivers stamp.
TEST(PluginNewDevice, StartsStaleWithZeroValuesAndTheCreationTime) {
    for (const char *name : kPlugins) {
        SCOPED_TRACE(name);
        const Plugin &p = Plugin::Load(name);
        ScriptedLink line;
        const uint64_t before = NowUtcTicksMs();
        Device dev(p, line.link());
        const uint64_t after = NowUtcTicksMs();
        const auto info = dev.Info();
        for (int i = 0; i < dev.count(); ++i) {
            const sTagData_dll &rec = dev.data(i);
            VARTYPE vt;
            std::memcpy(&vt, info[static_cast<std::size_t>(i)].VarType, sizeof vt);
            EXPECT_EQ(rec.Value.vt, vt) << "tag " << i;
            // ullVal spans the whole 8-byte value union, so zero here means every value byte is
            // zero, whatever the declared type.
            EXPECT_EQ(rec.Value.ullVal, 0u) << "tag " << i;
            EXPECT_EQ(rec.Quality, 0) << "tag " << i;
            EXPECT_GE(dev.Stamp(i), before) << "tag " << i;
            EXPECT_LE(dev.Stamp(i), after) << "tag " << i;
        }
        // Creating a device must not call pSend at all.
        EXPECT_TRUE(line.Sent().empty()) << "creating a device sends nothing";
    }
}

TEST(PluginNewDevice, LocalTimeStampsFollowTheLinkRecord) {
    // A zone five hours east of UTC, given as a POSIX TZ rule.
    const char *oldTz = std::getenv("TZ");
    // The old value is copied because setenv may invalidate the pointer getenv returned.
    const std::string saved = oldTz ? oldTz : "";
    setenv("TZ", "XYZ-5", 1);
    // tzset makes the new TZ take effect for the localtime_r in LocalOffsetTicks and for the
    // plug-in's own local stamps.
    tzset();
    const Plugin &p = Plugin::Load("sokol_drv");
    ScriptedLink utc, local;
    // Only this record asks for local time, so the two devices differ in that field alone.
    local.link()->LocalTime = 1;
    const int64_t offset = LocalOffsetTicks();
    // Five hours is 18,000 s, times 10,000,000 ticks per second: 180,000,000,000 ticks.
    EXPECT_EQ(offset, 5LL * 3600 * 10000000);
    Device a(p, utc.link());
    Device b(p, local.link());
    const int64_t diff = static_cast<int64_t>(b.Stamp(0)) - static_cast<int64_t>(a.Stamp(0));
    // The 1e7-tick tolerance is one second, for the time between creating a and b.
    EXPECT_NEAR(static_cast<double>(diff), static_cast<double>(offset), 1e7) << "within a second of the zone offset";
    // One millisecond is 10,000 ticks, so a stamp divisible by 10,000 has no sub-millisecond part.
    EXPECT_EQ(a.Stamp(0) % 10000, 0u) << "millisecond resolution";
    // Only EXPECT checks come before, so the original zone is always restored, or TZ is removed if
    // it was unset, before the later tests run.
    if (oldTz)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

TEST(PluginHandles, EachDeviceHasItsOwnHandleAndConfigBlock) {
    for (const char *name : kPlugins) {
        SCOPED_TRACE(name);
        const Plugin &p = Plugin::Load(name);
        ScriptedLink l1, l2;
        Device d1(p, l1.link());
        Device d2(p, l2.link());
        // Zero is kept out of live handles because NewDevice answers a failed creation with 0.
        EXPECT_NE(d1.handle(), 0u);
        EXPECT_NE(d1.handle(), d2.handle());
        auto *c1 = static_cast<const uint8_t *>(p.GetConfig(d1.handle()));
        auto *c2 = static_cast<const uint8_t *>(p.GetConfig(d2.handle()));
        ASSERT_NE(c1, nullptr);
        ASSERT_NE(c2, nullptr);
        EXPECT_NE(c1, c2);
        // A new device's config block is DRV_CONFIG_BLOCK_LEN bytes, all zero.
        EXPECT_EQ(std::count(c1, c1 + DRV_CONFIG_BLOCK_LEN, 0), DRV_CONFIG_BLOCK_LEN);
        p.SetConfig(d1.handle(), "ignored");
        EXPECT_EQ(std::count(c1, c1 + DRV_CONFIG_BLOCK_LEN, 0), DRV_CONFIG_BLOCK_LEN) << "the text is discarded";
    }
}

// Handle 0 is deleted before any device exists; gone comes from a device destroyed at the end of
// its scope, so the plug-in has already released it.
TEST(PluginHandles, NullAndUnknownHandlesAreHarmless) {
    const Plugin &p = Plugin::Load("berkut_drv");
    p.DeleteDevice(0);
    ScriptedLink line;
    uint32_t gone;
    {
        Device d(p, line.link());
        gone = d.handle();
    }
    // 48 is berkut's tag count, so the buffers are large enough even if a call did write into
    // them.
    std::vector<sTagData_dll> data(48);
    std::vector<sTagInfo_dll> info(DRV_MAX_TAGS);
    // Stderr is captured over every call, so the log check below is met if any one of them reports
    // the handle.
    testing::internal::CaptureStderr();
    EXPECT_EQ(p.GetTagCount(gone), 0);
    EXPECT_EQ(p.UpdateData(gone, 0, 0), DRV_UPDATEDATA_RESULT);
    EXPECT_EQ(p.ReadData(gone, data.data()), DRV_READDATA_RESULT);
    EXPECT_EQ(p.GetTagInfo(gone, info.data()), DRV_GETTAGINFO_RESULT);
    EXPECT_EQ(p.GetConfig(gone), nullptr);
    p.DeleteDevice(gone);
    // A null link record must yield 0, the same value that a live handle never has.
    EXPECT_EQ(p.NewDevice(nullptr), 0u) << "no device without a link record";
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("unknown device handle"), std::string::npos) << log;
    // None of the calls above may reach the link.
    EXPECT_TRUE(line.Sent().empty());
}

// Each round adds 50 devices, then deletes those at even indices: 50 leave 25, then 75 leave 37,
// then 87 leave 43; every new handle must differ from all still-live handles, while a released
// handle may come back.
TEST(PluginHandles, ManyDevicesCreatedAndDeletedReuseNoLiveHandle) {
    const Plugin &p = Plugin::Load("kedr_drv");
    ScriptedLink line;
    std::set<uint32_t> live;
    std::vector<std::unique_ptr<Device>> devices;
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < 50; ++i) {
            devices.push_back(std::make_unique<Device>(p, line.link()));
            EXPECT_TRUE(live.insert(devices.back()->handle()).second);
        }
        for (std::size_t i = 0; i < devices.size(); i += 2) {
            live.erase(devices[i]->handle());
            devices[i].reset();
        }
        // Dropping the null entries shifts the survivors, so the next round's even indices pick
        // different devices.
        std::erase(devices, nullptr);
    }
    // Each of the 43 survivors must still answer with kedr's 32 tags after all the deletions
    // around it.
    for (const auto &d : devices) EXPECT_EQ(p.GetTagCount(d->handle()), 32);
}

}  // namespace
