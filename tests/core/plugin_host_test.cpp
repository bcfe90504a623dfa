// The plug-in registry and device attach, against the test plug-ins in the
// Plugs folder beside this program.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "Cdllsparam.h"
#include "dialogs.h"
#include "dynlib.h"

namespace {

// Each test gets a fresh registry that scans the Plugs folder, and a scripted dialog service that
// catches its messages.
class PluginHost : public ::testing::Test {
protected:
    void SetUp() override {
        // dev_cnt is a global device count shared by all tests, so it is zeroed before the
        // registry is made.
        dev_cnt = 0;
        registry = std::make_unique<CDLLsParam>();
        // The scan's messages are kept and then cleared from the list, so each test sees only the
        // messages of its own steps.
        scanMessages = dialogs.texts();
        dialogs.clear();
    }

    // Linear search by library file name; nullptr when the file was not listed as a driver.
    const s_DLLsParam *entry(const std::string &file) const {
        for (const auto &e : registry->vDLLs)
            if (e.Binding.DllName == file) return &e;
        return nullptr;
    }

    // The link record passed on attach: COM3 and the given address, 255 unless a test picks one.
    sCOM_Link_dll link(int32_t addr = 255) const {
        sCOM_Link_dll l{};
        l.ModAddr = addr;
        l.COMNum = 3;
        return l;
    }

    // Selects the driver, binds a new device to it and attaches it, returning nullptr when Attach
    // refuses; EXPECT is used here because gtest's ASSERT works only in functions returning void.
    std::unique_ptr<CDivObj> attach(const std::string &file, int32_t addr = 255) {
        EXPECT_TRUE(registry->SelectByFile(file)) << file;
        auto d = std::make_unique<CDivObj>();
        EXPECT_TRUE(registry->BindDevice(*d));
        if (!d->Attach(link(addr))) return nullptr;
        return d;
    }

    int liveDevices(const std::string &file) const {
        // Calls the test plug-in's own test_live_devices export; entry(file) must be listed, or
        // this dereferences null.
        auto fn = reinterpret_cast<int (*)()>(ModuleSymbol(entry(file)->Binding.hModule, "test_live_devices"));
        return fn();
    }

    // TagName is a fixed 100-byte field; strnlen stops at its end even without a terminator.
    static std::string name(const sTagInfo_dll &info) { return std::string(info.TagName, strnlen(info.TagName, 100)); }

    // dialogs is declared before scoped, which refers to it, and registry after both, so the scan
    // in SetUp reports to dialogs and the registry is destroyed before the service goes away.
    ScriptedDialogs dialogs;
    ScopedDialogService scoped{dialogs};
    std::unique_ptr<CDLLsParam> registry;
    std::vector<std::string> scanMessages;
};

TEST_F(PluginHost, ScanListsDriversReportsNonLibrariesAndSkipsIncompleteOnes) {
    EXPECT_EQ(scanMessages, std::vector<std::string>{"Отсутствует файл notalib.so"});

    // Every *.so is looked at; only complete drivers are listed, each with its own name and version.
    for (const char *f : {"full.so", "version1.so", "nosetconfig.so", "notalib.so"})
        EXPECT_NE(std::find(registry->FileList.begin(), registry->FileList.end(), f), registry->FileList.end()) << f;
    ASSERT_NE(entry("full.so"), nullptr);
    EXPECT_EQ(entry("full.so")->DevName, "Тестовый");
    EXPECT_EQ(entry("full.so")->VerText, "2");
    ASSERT_NE(entry("version1.so"), nullptr);
    EXPECT_EQ(entry("version1.so")->VerText, "1");
    EXPECT_EQ(entry("nosetconfig.so"), nullptr);
    EXPECT_EQ(entry("notalib.so"), nullptr);
    // After the scan the first listed driver is selected.
    EXPECT_EQ(registry->Selected, 0);
}

TEST_F(PluginHost, SelectByFileMatchesExactlyOrByTheForeignSuffix) {
    struct Case {
        const char *name;
        bool found;
        const char *selects;
    } cases[] = {
        {"full.so", true, "full.so"},
        {"version1.so", true, "version1.so"},
        {"full.dll", true, "full.so"},  // a file written on the original platform
        {"Full.so", false, nullptr},    // case matters
        {"FULL.DLL", false, nullptr},
        {"full", false, nullptr},
        {"nosetconfig.so", false, nullptr},
        {"notalib.so", false, nullptr},
        {"", false, nullptr},
    };
    for (const auto &c : cases) {
        // Selected is reset to 0 each time, so a failed lookup can be checked to leave it
        // untouched.
        registry->Selected = 0;
        const int32_t before = registry->Selected;
        EXPECT_EQ(registry->SelectByFile(c.name), c.found) << c.name;
        if (c.found)
            EXPECT_EQ(registry->vDLLs[static_cast<size_t>(registry->Selected)].Binding.DllName, c.selects) << c.name;
        else
            EXPECT_EQ(registry->Selected, before) << c.name;
    }
}

TEST_F(PluginHost, AttachNumbersSignalsAndFetchesFirstValues) {
    // Addresses 17 and 18 let the first values of each device be told apart.
    auto first = attach("full.so", 17);
    auto second = attach("version1.so", 18);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->Name, "Тестовый");
    EXPECT_EQ(first->DrvName, "Тестовый");
    ASSERT_EQ(first->SigCount, 3);
    EXPECT_EQ(name(first->pSigInfo[0]), "0_IN1");
    // Signal names carry the device's number across drivers: 0_ for the first device, 1_ for the
    // second.
    EXPECT_EQ(name(second->pSigInfo[2]), "1_IN3");
    EXPECT_EQ(first->pSigInfo[0].Access, DRV_ACCESS_READ_WRITE);
    EXPECT_EQ(first->pSigInfo[1].Access, DRV_ACCESS_READ_ONLY);
    VARTYPE vt;
    std::memcpy(&vt, first->pSigInfo[1].VarType, 2);
    EXPECT_EQ(vt, VT_R8);
    // The first values come through fnReadData, and the driver reads the
    // device's own link record.
    EXPECT_EQ(first->pSigData[1].Value.vt, VT_R8);
    // 17.1 ties the value to the address 17 given to attach.
    EXPECT_DOUBLE_EQ(first->pSigData[1].Value.dblVal, 17.1);
    EXPECT_EQ(first->pSigData[0].WriteReq, 0);
    EXPECT_EQ(first->Link.COMNum, 3);
    // Each attach adds one to dev_cnt.
    EXPECT_EQ(dev_cnt, 2);
}

TEST_F(PluginHost, OldVersionIsReportedOnEveryAttachAndStillCreated) {
    const std::string message = "Номер версии dll для устройства \n\"Старый\"\n не совпадает с требуемым!";
    auto a = attach("version1.so");
    ASSERT_TRUE(a);
    // The version message comes on every attach of the old driver, not only the first.
    EXPECT_EQ(dialogs.texts(), std::vector<std::string>{message});
    auto b = attach("version1.so");
    ASSERT_TRUE(b);
    EXPECT_EQ(dialogs.texts(), (std::vector<std::string>{message, message}));
    EXPECT_EQ(b->SigCount, 3);
    auto c = attach("full.so");
    // A driver of the current version adds no message, so the count stays at 2.
    EXPECT_EQ(dialogs.texts().size(), 2u);
}

TEST_F(PluginHost, DeviceNumbersFollowTheCountOfLiveDevices) {
    auto d0 = attach("full.so");
    auto d1 = attach("full.so");
    auto d2 = attach("full.so");
    EXPECT_EQ(liveDevices("full.so"), 3);
    d1.reset();  // deletes the driver device and gives its count back
    EXPECT_EQ(liveDevices("full.so"), 2);
    // dev_cnt follows the live devices down to 2 as well.
    EXPECT_EQ(dev_cnt, 2);
    auto d3 = attach("full.so");
    // The new device is numbered from the live count, 2, so it repeats the number of d2 rather
    // than taking d1's freed 1.
    EXPECT_EQ(name(d3->pSigInfo[0]), "2_IN1");
    EXPECT_EQ(name(d2->pSigInfo[0]), "2_IN1");  // the same number as the third device
}

TEST_F(PluginHost, DriverWithTooManySignalsIsRefusedWithoutLeftovers) {
    ASSERT_NE(entry("huge.so"), nullptr);
    auto d = attach("huge.so");
    EXPECT_EQ(d, nullptr);
    ASSERT_EQ(dialogs.texts().size(), 1u);
    EXPECT_NE(dialogs.texts()[0].find("1001"), std::string::npos);
    // The refused device was released, so neither the plug-in's count nor dev_cnt moved.
    EXPECT_EQ(liveDevices("huge.so"), 0);
    EXPECT_EQ(dev_cnt, 0);
    auto next = attach("full.so");
    // Numbering starts again at 0 because the refused device left no count.
    EXPECT_EQ(name(next->pSigInfo[0]), "0_IN1");
}

TEST_F(PluginHost, NamesTooLongForTheFieldAreCutAtACharacterAndReported) {
    auto d = attach("longnames.so");
    ASSERT_TRUE(d);
    const std::string n = name(d->pSigInfo[0]);
    // "0_" + 49 two-byte letters + 'A' is 101 bytes: cut to 99 without splitting a letter.
    EXPECT_EQ(n.size(), 98u);
    EXPECT_EQ(n.substr(0, 2), "0_");
    // Byte 98 is the terminator.
    EXPECT_EQ(d->pSigInfo[0].TagName[98], 0);
    // The last two bytes form one whole letter.
    EXPECT_EQ(n.substr(n.size() - 2), "Я");
    ASSERT_EQ(dialogs.texts().size(), 1u);
    EXPECT_NE(dialogs.texts()[0].find("усечены"), std::string::npos);
}

TEST_F(PluginHost, BindWithoutAValidSelectionFails) {
    CDivObj d;
    // Selected equal to the list size is one past the end and -1 is below it; both are refused.
    registry->Selected = static_cast<int32_t>(registry->vDLLs.size());
    EXPECT_FALSE(registry->BindDevice(d));
    registry->Selected = -1;
    EXPECT_FALSE(registry->BindDevice(d));
    EXPECT_EQ(dev_cnt, 0);  // an unattached device gives no count back
}

TEST(PluginHostEmpty, MissingFolderGivesAnEmptyRegistryWithoutMessages) {
    ScriptedDialogs dialogs;
    ScopedDialogService scoped(dialogs);
    // A registry made for a folder that does not exist lists nothing and shows no messages.
    CDLLsParam registry("/nonexistent/Plugs");
    EXPECT_TRUE(registry.vDLLs.empty());
    EXPECT_TRUE(registry.FileList.empty());
    EXPECT_TRUE(dialogs.texts().empty());
}

}  // namespace
