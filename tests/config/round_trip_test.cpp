// Save, then load: the same configuration at the same positions.
#include <gtest/gtest.h>

#include "cfg_file.h"
#include "cfg_support.h"
#include "serial_fixture.h"

namespace {

using namespace cfgtest;
using serialtest::ComLink;
using serialtest::Pty;

enum class Time { System, Local, None };

class RoundTrip : public ::testing::TestWithParam<Time> {
protected:
    void SetUp() override {
        ASSERT_TRUE(a.ok() && b.ok());
        ASSERT_GT(la.num(), 0);
        ASSERT_GT(lb.num(), 0);
        ASSERT_FALSE(dir.path().empty());
    }

    // Two ports with unlike line settings and devices of four plug-ins;
    // tags linked to devices of both ports, renamed or keeping their
    // signal's name, one without a source; a group without tags. Names with
    // Cyrillic letters, markup characters and runs of blanks.
    void Build() {
        ASSERT_TRUE(AddPort(core, la.num(), {9600, 2, 0, 750, 0}));
        ASSERT_TRUE(AddDevice(core, "kedr_drv.so", 1, "Кедр [1]"));
        ASSERT_TRUE(AddDevice(core, "pihta_drv.so", 5, "  Пихта  \"№5\" [5]"));
        ASSERT_TRUE(AddDevice(core, "sokol_drv.so", -7, "Сокол & <Ко> [-7]"));
        ASSERT_TRUE(AddPort(core, lb.num(), {14400, 2, 2, 65535, 1}));
        ASSERT_TRUE(AddDevice(core, "vega_drv.so", 6, "Вега [6]"));
        AddGroup(core, "Котельная \"Север\"");
        AddTag(core, "Т1 'вход' & выход", 0, 0, 3);
        AddTag(core, "Резерв");
        AddTag(core, "p", 0, 1, 31);
        AddGroup(core, "Пустая");
        AddGroup(core, "Вега");
        AddTag(core, "v0", 1, 0, 0);
        AddTag(core, "s", 0, 2, 15);
        {
            // A tag that kept its signal's name.
            COPC_Tags_Group &g = *core.Groups().back();
            auto tag = std::make_unique<COPC_Tag_Obj>();
            tag->SetGroupName(g.Name);
            tag->Link(1, 0, 119, core.Ports()[1]->vCDivObj[0]->pSigInfo[119]);
            core.ConfigTreeModel().push_back({2, tag->Name});
            g.vOPC_Tags.push_back(std::move(tag));
        }
        switch (GetParam()) {
        case Time::System: core.SelectSystemTime(); break;
        case Time::Local: core.SelectLocalTime(); break;
        case Time::None: core.DeselectTimeButtons(); break;
        }
    }

    ScratchDir dir;
    ScriptedDialogs dialogs;
    ScopedDialogService guard{dialogs};
    Pty a, b;
    ComLink la{a.path()}, lb{b.path()};
    CAppCore core{MARLIN_TEST_PLUGS_DIR};
};

TEST_P(RoundTrip, SaveThenLoadGivesTheSameConfiguration) {
    Build();
    ASSERT_FALSE(HasFatalFailure());
    core.SetChanged(true);
    const std::string file = dir / "cfg.xml";
    ASSERT_TRUE(SaveConfig(core, file));
    EXPECT_FALSE(core.Changed());
    const std::string before = Describe(core);
    const auto tree = TreeLines(core.ConfigTreeModel());
    ASSERT_EQ(tree, TreeOfObjects(core));

    // The ports are taken over from the configuration being replaced.
    ASSERT_TRUE(LoadConfig(core, file));
    EXPECT_TRUE(dialogs.texts().empty());
    EXPECT_EQ(Describe(core), before);
    EXPECT_EQ(TreeLines(core.ConfigTreeModel()), tree);
    for (const auto &p : core.Ports()) EXPECT_TRUE(p->pMaster->IsOpen());

    // And the loaded configuration saves to the very same bytes.
    ASSERT_TRUE(SaveConfig(core, dir / "again.xml"));
    EXPECT_EQ(ReadBytes(dir / "again.xml"), ReadBytes(file));
}

INSTANTIATE_TEST_SUITE_P(TimeTypes, RoundTrip, ::testing::Values(Time::System, Time::Local, Time::None),
                         [](const auto &info) {
                             switch (info.param) {
                             case Time::System: return std::string("System");
                             case Time::Local: return std::string("Local");
                             default: return std::string("Neither");
                             }
                         });

}  // namespace
