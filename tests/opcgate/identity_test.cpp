// Identity setters and getters with their length rules, the version text,
// registration records, and the library's export list.
#include <gtest/gtest.h>

#include <cstring>
#include <dlfcn.h>
#include <string>
#include <sys/stat.h>

#include "com.h"
#include "opcgate.h"
#include "test_support.h"

using namespace opcgate_test;

namespace {

// Reads a field through its getter into a zeroed 41-byte buffer and keeps at most 40 bytes, so a
// getter that fills all 40 without a terminator still gives a bounded string; the 41st byte stays
// zero.
std::string Field40(char *(*get)(char *)) {
    char buf[41] = {};
    get(buf);
    return std::string(buf, strnlen(buf, 40));
}

}  // namespace

// Expects the values present while no earlier test in this process has changed them; GetGUID hands
// back the pointer it was given, and GetVendorInfo and GetVerDate return 0 on success.
TEST(Identity, DefaultsAtLoad) {
    uint8_t guid[16];
    EXPECT_EQ(GetGUID(guid), guid);
    const uint8_t expected[16] = {0x6E, 0xD3, 0x2E, 0xBE, 0xE9, 0x90, 0x18, 0x49,
                                  0xB8, 0x15, 0x82, 0x5E, 0x8E, 0x97, 0x0C, 0x2F};
    EXPECT_EQ(std::memcmp(guid, expected, 16), 0) << "{BE2ED36E-90E9-4918-B815-825E8E970C2F}";
    EXPECT_EQ(Field40(GetClsidName), "Zem  OPC server (exe)");
    EXPECT_EQ(Field40(GetProgID), "OPC_1234");
    char vendor[100];
    EXPECT_EQ(GetVendorInfo(vendor), 0);
    EXPECT_STREQ(vendor, "Zem OPC Server ver. 2.0.0");
    // The version text is 42 characters, so 43 bytes hold it with its terminator.
    char ver[43];
    EXPECT_EQ(GetVerDate(ver), 0);
    EXPECT_STREQ(ver, "Dll version is 2b. Dll date is 15.04.2014.");
}

// The rows run in order and depend on each other: a refused call (41 bytes, result 0) leaves
// whatever the row before stored, and an accepted one (40 bytes or fewer, result 1) replaces it. A
// length of 256 + 6 is taken as 6, so only the first six characters are stored.
TEST(Identity, SetterLengthRules) {
    const std::string forty(40, 'P'), fortyOne(41, 'Q');
    struct Case {
        uint8_t (*set)(const char *, uint32_t);
        char *(*get)(char *);
        std::string text;
        uint32_t length;
        uint8_t result;
        std::string after;
    } cases[] = {
        {SetProgID, GetProgID, fortyOne, 41, 0, "OPC_1234"},
        {SetProgID, GetProgID, forty, 40, 1, forty},
        {SetProgID, GetProgID, "Marlin.OPC", 10, 1, "Marlin.OPC"},
        {SetProgID, GetProgID, "Marlin.OPC.extra", 256 + 6, 1, "Marlin"},  // only the low 8 bits count
        {SetClsidName, GetClsidName, "Sixteen chars OK", 16, 1, "Sixteen chars OK"},
        {SetClsidName, GetClsidName, fortyOne, 41, 0, "Sixteen chars OK"},
        {SetClsidName, GetClsidName, forty, 40, 1, forty},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.set(c.text.c_str(), c.length), c.result) << c.text << " " << c.length;
        EXPECT_EQ(Field40(c.get), c.after);
    }
    // A null text is refused with 0 even when the length is nonzero.
    EXPECT_EQ(SetClsidName(nullptr, 5), 0) << "no text to take";
}

// SetGUID copies as many bytes as it is given, up to 16: four bytes replace only the first four
// and leave the other twelve, while seventeen are refused with 0 and change none.
TEST(Identity, GuidLengthRules) {
    const uint8_t four[4] = {1, 2, 3, 4};
    uint8_t before[16], after[16];
    GetGUID(before);
    EXPECT_EQ(SetGUID(four, 4), 1);
    GetGUID(after);
    EXPECT_EQ(std::memcmp(after, four, 4), 0);
    EXPECT_EQ(std::memcmp(after + 4, before + 4, 12), 0) << "only the first four bytes change";
    uint8_t seventeen[17] = {};
    EXPECT_EQ(SetGUID(seventeen, 17), 0);
    // Reuses before to read the GUID again after the refused call and compare it with the value
    // from the last accepted call.
    GetGUID(before);
    EXPECT_EQ(std::memcmp(after, before, 16), 0);
}

// 101 bytes are refused and keep the default text. 100 bytes are accepted, but the stored text
// lives in a 100-byte buffer and reads back as 99 characters. The inner scope and the reassignment
// show that the library keeps its own copy rather than the caller's pointer.
TEST(Identity, VendorTextLengthRulesAndOwnership) {
    std::string hundredOne(101, 'v');
    EXPECT_EQ(SetVendorInfo(hundredOne.c_str(), 101), 0);
    char buf[100];
    GetVendorInfo(buf);
    EXPECT_STREQ(buf, "Zem OPC Server ver. 2.0.0");

    {
        std::string hundred(100, 'w');
        EXPECT_EQ(SetVendorInfo(hundred.c_str(), 100), 1);
    }  // the caller's text is gone; the library kept its own copy
    GetVendorInfo(buf);
    EXPECT_EQ(std::string(buf), std::string(99, 'w')) << "cut to the 100-byte buffer with its terminator";

    std::string text = "Marlin OPC";
    EXPECT_EQ(SetVendorInfo(text.c_str(), static_cast<uint32_t>(text.size())), 1);
    text = "changed by the caller afterwards";
    GetVendorInfo(buf);
    EXPECT_STREQ(buf, "Marlin OPC");
}

// The record goes to registry/<guid>.conf under the folder set up by UseFolder, and its file name
// and clsid line use the GUID text. UnregSrv fails before any record exists, returns 0 when it
// removes one, and returns the fixed error code once the record is gone again.
TEST(Registration, RecordComesAndGoes) {
    TempDir dir;
    UseFolder(dir, "port = 4999\n");
    // The length 11 is exactly the length of the text, so the whole ProgID is taken.
    ASSERT_EQ(SetProgID("Marlin.Test", 11), 1);
    GUID clsid;
    GetGUID(reinterpret_cast<uint8_t *>(&clsid));  // the default unless another test of this process set it
    const std::string guid = GuidToString(clsid);
    const std::string record = dir.path() + "/registry/" + guid + ".conf";

    EXPECT_NE(UnregSrv(), 0) << "nothing registered yet";
    ASSERT_EQ(RegSrv(), 0);
    std::string text = ReadFile(record);
    EXPECT_NE(text.find("clsid = " + guid + "\n"), std::string::npos) << text;
    EXPECT_NE(text.find("progid = Marlin.Test\n"), std::string::npos) << text;
    EXPECT_NE(text.find("name = " + Field40(GetClsidName) + "\n"), std::string::npos) << text;
    // The program line holds an absolute path ending in this test binary's name, and the endpoint
    // line ends with the port from the settings.
    EXPECT_NE(text.find("program = /"), std::string::npos) << text;
    EXPECT_NE(text.find("opcgate_identity_test\n"), std::string::npos) << "the program's own path";
    EXPECT_NE(text.find(":4999\n"), std::string::npos) << "the endpoint URL with the configured port";

    EXPECT_EQ(UnregSrv(), 0);
    struct stat st;
    EXPECT_NE(stat(record.c_str(), &st), 0);
    EXPECT_EQ(UnregSrv(), static_cast<int32_t>(0x80070002)) << "removing a missing record fails";
}

// The registry variable points below a regular file, so the folder for the record cannot be
// created and RegSrv must report failure.
TEST(Registration, UnwritableFolderFails) {
    TempDir dir;
    UseFolder(dir, "");
    std::string blocked = dir.path() + "/file-in-the-way";
    WriteFile(blocked, "x");
    setenv("MARLIN_OPC_REGISTRY", (blocked + "/sub").c_str(), 1);
    EXPECT_NE(RegSrv(), 0);
}

// Loads a second copy of the library with RTLD_LOCAL and checks that each of the 22 C entry points
// resolves while internal symbols of the toolkit, log, COM layer and C++ classes do not.
TEST(Exports, TheLibraryExportsExactlyTheCInterface) {
    void *lib = dlopen(OPCGATE_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    const char *names[] = {"AddTag",     "TagExists",     "UpdateTag",   "GetTagValue",    "GetTag",    "TagCount",
                           "Clear",      "CmpSimpleVar",  "StartServer", "StopServer",     "SetGUID",   "SetClsidName",
                           "SetProgID",  "SetVendorInfo", "GetGUID",     "GetClsidName",   "GetProgID", "GetVendorInfo",
                           "GetVerDate", "RegSrv",        "UnregSrv",    "GetServerStatus"};
    for (const char *n : names) EXPECT_NE(dlsym(lib, n), nullptr) << n;
    // Nothing of the inside: not the toolkit, not the logs, not the COM layer.
    for (const char *n : {"loServiceCreate", "unilog_Create", "CoRegisterClassObject", "_ZN11LopcAdaptor5TableEv"})
        EXPECT_EQ(dlsym(lib, n), nullptr) << n;
    // The library's own table: a fresh one, independent of the one linked into this test.
    auto count = reinterpret_cast<int32_t (*)()>(dlsym(lib, "TagCount"));
    // The count is read through the dlsym pointer, so it queries the loaded copy and not the one
    // linked into this binary.
    EXPECT_EQ(count(), 1);
    // Unloads the second copy so it does not stay mapped for later tests.
    dlclose(lib);
}
