// The delivered plug-ins in the host's registry: scanned from the build's
// Plugs folder, listed with their names and version, and a device attached
// through the registry's binding.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "Cdev_obj.h"
#include "Cdllsparam.h"

namespace {

TEST(DriverRegistry, TheSixPluginsAreListedWithTheirNamesAndVersion2) {
    CDLLsParam reg(MARLIN_TEST_PLUGS_DIR);
    std::map<std::string, std::pair<std::string, std::string>> found;
    for (const auto &e : reg.vDLLs) found[e.Binding.DllName] = {e.DevName, e.VerText};
    const std::map<std::string, std::string> expected = {
        {"sokol_drv.so", "Sokol"}, {"berkut_drv.so", "Berkut"}, {"orlan_drv.so", "Orlan"},
        {"kedr_drv.so", "Kedr"},   {"pihta_drv.so", "Pihta"},   {"vega_drv.so", "Прибор Vega"},
    };
    for (const auto &[file, name] : expected) {
        ASSERT_EQ(found.count(file), 1u) << file;
        EXPECT_EQ(found[file].first, name) << file;
        EXPECT_EQ(found[file].second, "2") << file;
    }
}

TEST(DriverRegistry, ADeviceAttachedThroughTheRegistryGetsItsSignals) {
    CDLLsParam reg(MARLIN_TEST_PLUGS_DIR);
    // A configuration written on the original platform names the .dll.
    ASSERT_TRUE(reg.SelectByFile("berkut_drv.dll"));
    CDivObj dev;
    ASSERT_TRUE(reg.BindDevice(dev));
    EXPECT_EQ(dev.Name, "Berkut");
    const int32_t number = dev_cnt;
    sCOM_Link_dll link{};
    link.ModAddr = 255;
    ASSERT_TRUE(dev.Attach(link));
    ASSERT_EQ(dev.SigCount, 48);
    const std::string prefix = std::to_string(number) + "_";
    EXPECT_STREQ(dev.pSigInfo[0].TagName, (prefix + "Обрыв IN0").c_str());
    EXPECT_STREQ(dev.pSigInfo[47].TagName, (prefix + "DI 23").c_str());
    EXPECT_EQ(dev.pSigData[47].Value.vt, VT_BOOL);
    EXPECT_EQ(dev.pSigData[47].Quality, 0);
}

}  // namespace
