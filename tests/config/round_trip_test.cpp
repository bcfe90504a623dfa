// Save, then load: the same configuration at the same positions.
#include <gtest/gtest.h>

#include "cfg_file.h"
#include "cfg_support.h"
#include "cp1251.h"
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
        // The guard and demotion settings away from their defaults on one port.
        ASSERT_TRUE(AddPort(core, lb.num(), {14400, 2, 2, 65535, 1, 0, 0, 3600}));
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

// A file as the operator has it, loaded and saved again: the same bytes, in
// windows-1251 and in UTF-8 (with its byte order mark and without), with the
// guard and demotion settings and without them (every file written before
// they existed).
class FileRoundTrip : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(a.ok() && b.ok());
        ASSERT_GT(la.num(), 0);
        ASSERT_GT(lb.num(), 0);
        ASSERT_FALSE(dir.path().empty());
    }

    ScratchDir dir;
    ScriptedDialogs dialogs;
    ScopedDialogService guard{dialogs};
    Pty a, b;
    ComLink la{a.path()}, lb{b.path()};
    CAppCore core{MARLIN_TEST_PLUGS_DIR};
};

TEST_F(FileRoundTrip, AFileLoadsAndSavesToTheSameBytes) {
    // Written here in UTF-8, converted for the windows-1251 file.
    const std::string file =
        "{BOM}<?xml version=\"1.0\" encoding=\"{ENC}\" standalone=\"yes\" ?>\n"
        "<FILE NAME=\"Zem_OPS.cfg\">\n"
        "    <PRM_Elem SYSTTIME=\"0\" LOCALTIME=\"1\" />\n"
        "    <PORTS_Elem>\n"
        "        <PortElem NUM=\"{A}\" SPEED=\"9600\" PARITY=\"0\" STOP=\"0\" WAITTIME=\"300\" PROTTYPE=\"0\"{MA}>\n"
        "            <ModElem DLL=\"kedr_drv.so\" NAME=\"Кедр [3]\" ADDR=\"3\" />\n"
        "        </PortElem>\n"
        "        <PortElem NUM=\"{B}\" SPEED=\"19200\" PARITY=\"2\" STOP=\"0\" WAITTIME=\"750\" PROTTYPE=\"1\"{MB}>\n"
        "            <ModElem DLL=\"vega_drv.so\" NAME=\"Вега [6]\" ADDR=\"6\" />\n"
        "        </PortElem>\n"
        "    </PORTS_Elem>\n"
        "    <TAGS_Elem>\n"
        "        <OPC_Group_Elem GROUP_NAME=\"G{MORE}\">\n"
        "            <OPS_TagElem NAME=\"t\" Source_is=\"1\" Port=\"1\" Device=\"0\" NumInDev=\"2\" />\n"
        "        </OPC_Group_Elem>\n"
        "    </TAGS_Elem>\n"
        "</FILE>\n";
    struct Encoding {
        const char *what, *bom, *declared;
        const char *more;  // in the group's name: what windows-1251 lacks
        CfgFileEncoding read;
    };
    const Encoding encodings[] = {
        {"windows-1251", "", "windows-1251", "", CfgFileEncoding::Windows1251},
        {"UTF-8", "", "UTF-8", " м² 中", CfgFileEncoding::Utf8},
        {"UTF-8 with its mark", "\xEF\xBB\xBF", "UTF-8", " м² 中", CfgFileEncoding::Utf8WithBom},
    };
    struct Case {
        const char *what, *moreA, *moreB, *portA, *portB;  // the ports' lines of Describe
    };
    const Case cases[] = {
        {"without the guard and demotion settings", "", "", "COM{A} 9600 0 0 300 0", "COM{B} 19200 2 0 750 1"},
        {"with them", " GUARDTIME=\"250\" DEMOTEAFTER=\"0\"", " DEMOTEPERIOD=\"60\"",
         "COM{A} 9600 0 0 300 0 guard 250 demote 0/10", "COM{B} 19200 2 0 750 1 demote 3/60"},
    };
    const std::vector<std::pair<std::string, std::string>> lines = {{"A", std::to_string(la.num())},
                                                                    {"B", std::to_string(lb.num())}};
    for (const Encoding &e : encodings) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(e.what) + ", " + c.what);
            std::string bytes = Subst(file, {{"MA", c.moreA},
                                             {"MB", c.moreB},
                                             {"BOM", e.bom},
                                             {"ENC", e.declared},
                                             {"MORE", e.more},
                                             {"A", std::to_string(la.num())},
                                             {"B", std::to_string(lb.num())}});
            if (e.read == CfgFileEncoding::Windows1251) {
                std::string converted;
                ASSERT_TRUE(Utf8ToCp1251(bytes, converted));
                bytes = converted;
            }
            WriteBytes(dir / "cfg.xml", bytes);
            ASSERT_TRUE(LoadConfig(core, dir / "cfg.xml"));
            EXPECT_TRUE(dialogs.texts().empty());
            EXPECT_EQ(core.FileEncoding, e.read);
            EXPECT_EQ(Describe(core),
                      Subst(std::string("time L changed 0\n") + c.portA + "\n  kedr_drv.so \"Кедр [3]\" 3\n" + c.portB +
                                "\n  vega_drv.so \"Вега [6]\" 6\ngroup \"G" + e.more + "\"\n  \"t\" 1 1/0/2 src\n",
                            lines));
            ASSERT_TRUE(SaveConfig(core, dir / "again.xml"));
            EXPECT_EQ(ReadBytes(dir / "again.xml"), bytes);
        }
    }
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
