// Saving: the file's bytes against files written by hand, names that have no
// windows-1251 form, and saves that cannot be written.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include "Zem_conver.h"
#include "cfg_file.h"
#include "cfg_support.h"
#include "exedir.h"

namespace {

using namespace cfgtest;

// The configuration of the fixture below, as TinyXML prints it: the
// declaration, four blanks per level, childless elements closed in place,
// texts in windows-1251, markup escaped, a value holding '"' in single quotes.
const std::string kGolden =
    "<?xml version=\"1.0\" encoding=\"windows-1251\" standalone=\"yes\" ?>\n"
    "<FILE NAME=\"Zem_OPS.cfg\">\n"
    "    <PRM_Elem SYSTTIME=\"1\" LOCALTIME=\"0\" />\n"
    "    <PORTS_Elem>\n"
    "        <PortElem NUM=\"3\" SPEED=\"9600\" PARITY=\"2\" STOP=\"0\" WAITTIME=\"750\" "
    "PROTTYPE=\"0\">\n"
    "            <ModElem DLL=\"kedr_drv.so\" NAME=\"\xCA\xE5\xE4\xF0 [4]\" ADDR=\"4\" />\n"
    "            <ModElem DLL=\"sokol_drv.so\" NAME=\"\xD1\xF7\xB8\xF2\xF7\xE8\xEA \xB9"
    "2 [7]\" ADDR=\"7\" />\n"
    "        </PortElem>\n"
    "        <PortElem NUM=\"255\" SPEED=\"-1294967296\" PARITY=\"4\" STOP=\"2\" WAITTIME=\"65535\" "
    "PROTTYPE=\"-1\" />\n"
    "    </PORTS_Elem>\n"
    "    <TAGS_Elem>\n"
    "        <OPC_Group_Elem GROUP_NAME=\"\xCA\xEE\xF2\xE5\xEB\xFC\xED\xE0\xFF\">\n"
    "            <OPS_TagElem NAME='\xD2"
    "1 &quot;\xE2\xF5\xEE\xE4&quot; &amp; \xE2\xFB\xF5\xEE\xE4' Source_is=\"1\" Port=\"0\" Device=\"1\" "
    "NumInDev=\"5\" />\n"
    "            <OPS_TagElem NAME=\"\xD3\xF0\xEE\xE2\xE5\xED\xFC &lt;\xEC\xE0\xEA\xF1&gt;\" Source_is=\"1\" Port=\"0\" "
    "Device=\"0\" NumInDev=\"31\" />\n"
    "            <OPS_TagElem NAME=\"\xD0\xE5\xE7\xE5\xF0\xE2\" Source_is=\"0\" Port=\"-1\" Device=\"-1\" "
    "NumInDev=\"-1\" />\n"
    "        </OPC_Group_Elem>\n"
    "        <OPC_Group_Elem GROUP_NAME=\"\xCD\xE0\xF1\xEE\xF1\xFB &amp; \xEA\xEB\xE0\xEF\xE0\xED\xFB\" />\n"
    "    </TAGS_Elem>\n"
    "</FILE>\n";

// A fresh program: "Локальное" selected, no ports, no groups.
const std::string kGoldenEmpty = "<?xml version=\"1.0\" encoding=\"windows-1251\" standalone=\"yes\" ?>\n"
                                 "<FILE NAME=\"Zem_OPS.cfg\">\n"
                                 "    <PRM_Elem SYSTTIME=\"0\" LOCALTIME=\"1\" />\n"
                                 "    <PORTS_Elem />\n"
                                 "    <TAGS_Elem />\n"
                                 "</FILE>\n";

// Saving reads the objects only, so the ports here stay closed and the
// devices are not attached to any plug-in.
class Save : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(dir.path().empty());
        dialogs.clear();
    }

    // Builds the configuration kGolden stands for.
    void BuildGoldenConfiguration() {
        core.SelectSystemTime();
        Port(3, {9600, 2, 0, 750, 0});
        // The operator renamed the device in the tree: the node's text is saved.
        Device("kedr_drv.so", 4, "Kedr [4]", "Кедр [4]");
        Device("sokol_drv.so", 7, "Счётчик №2 [7]", "Счётчик №2 [7]");
        Port(255, {3000000000u, 4, 2, 65535, 255});
        AddGroup(core, "Котельная");
        Tag("Т1 \"вход\" & выход", true, 0, 1, 5);
        Tag("Уровень <макс>", true, 0, 0, 31);
        Tag("Резерв", false, -1, -1, -1);
        AddGroup(core, "Насосы & клапаны");
        core.SetChanged(true);
    }
    void Port(int num, LineSettings s) {
        auto port = std::make_unique<CCOM_Obj>();
        ApplyLineSettings(*port->pMaster, num, s);
        core.Ports().push_back(std::move(port));
        core.ConfigTreeModel().insert(core.ConfigTreeModel().begin() + RootIndex(core.ConfigTreeModel(), 1),
                                      {1, "COM" + std::to_string(num)});
    }
    void Device(const std::string &dll, int32_t addr, const std::string &name, const std::string &node) {
        auto dev = std::make_unique<CDivObj>();
        dev->Binding.DllName = dll;
        dev->Link.ModAddr = addr;
        dev->Name = name;
        core.Ports().back()->vCDivObj.push_back(std::move(dev));
        core.ConfigTreeModel().insert(core.ConfigTreeModel().begin() + RootIndex(core.ConfigTreeModel(), 1), {2, node});
    }
    void Tag(const std::string &name, bool linked, int port, int dev, int sig) {
        auto tag = std::make_unique<COPC_Tag_Obj>();
        tag->SetGroupName(core.Groups().back()->Name);
        tag->SetName(name);
        tag->Linked = linked;
        tag->PortIdx = port;
        tag->DevIdx = dev;
        tag->SigIdx = sig;
        core.Groups().back()->vOPC_Tags.push_back(std::move(tag));
        core.ConfigTreeModel().push_back({2, name});
    }
    std::vector<ScriptedDialogs::Entry> Errors() const {
        std::vector<ScriptedDialogs::Entry> out;
        for (const auto &e : dialogs.entries())
            if (e.kind == MsgKind::Error) out.push_back(e);
        return out;
    }

    ScratchDir dir;
    ScriptedDialogs dialogs;
    ScopedDialogService guard{dialogs};
    CAppCore core{dir / "Plugs"};
};

TEST_F(Save, FileMatchesOneWrittenByHand) {
    BuildGoldenConfiguration();
    const std::string file = dir / "golden.xml";
    ASSERT_TRUE(SaveConfig(core, file));
    EXPECT_EQ(ReadBytes(file), kGolden);
    EXPECT_FALSE(core.Changed());
    EXPECT_TRUE(dialogs.entries().empty());
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"golden.xml"}) << "no temporary file left";
}

// The guard and demotion settings follow PROTTYPE, each only when it is not
// its default: a configuration that keeps the defaults saves as it did
// before they existed.
TEST_F(Save, GuardAndDemotionSettingsOnlyWhenNotDefault) {
    core.SelectSystemTime();
    Port(1, {});
    Port(2, {9600, 0, 0, 750, 0, 0});
    Port(3, {9600, 0, 0, 750, 0, 1000, 0});
    Port(4, {9600, 0, 0, 750, 0, 1000, 3, 3600});
    Port(5, {9600, 0, 0, 750, 0, 60000, 1000, 1});
    const std::string port = "        <PortElem NUM=\"{N}\" SPEED=\"9600\" PARITY=\"0\" STOP=\"0\" WAITTIME=\"750\" "
                             "PROTTYPE=\"0\"{MORE} />\n";
    const std::string expected =
        "<?xml version=\"1.0\" encoding=\"windows-1251\" standalone=\"yes\" ?>\n"
        "<FILE NAME=\"Zem_OPS.cfg\">\n"
        "    <PRM_Elem SYSTTIME=\"1\" LOCALTIME=\"0\" />\n"
        "    <PORTS_Elem>\n" +
        Subst(port, {{"N", "1"}, {"MORE", ""}}) + Subst(port, {{"N", "2"}, {"MORE", " GUARDTIME=\"0\""}}) +
        Subst(port, {{"N", "3"}, {"MORE", " DEMOTEAFTER=\"0\""}}) +
        Subst(port, {{"N", "4"}, {"MORE", " DEMOTEPERIOD=\"3600\""}}) +
        Subst(port, {{"N", "5"}, {"MORE", " GUARDTIME=\"60000\" DEMOTEAFTER=\"1000\" DEMOTEPERIOD=\"1\""}}) +
        "    </PORTS_Elem>\n"
        "    <TAGS_Elem />\n"
        "</FILE>\n";
    ASSERT_TRUE(SaveConfig(core, dir / "cfg.xml"));
    EXPECT_EQ(ReadBytes(dir / "cfg.xml"), expected);
}

TEST_F(Save, EmptyConfigurationInItsShortForm) {
    ASSERT_TRUE(SaveConfig(core, dir / "empty.xml"));
    EXPECT_EQ(ReadBytes(dir / "empty.xml"), kGoldenEmpty);
}

// The earlier file stays beside the one that replaced it as .bak, with its
// permissions (it may hold what only some may read).
TEST_F(Save, ReplacesAnEarlierFileKeepingItsPermissionsItsLinksAndABackup) {
    const std::string real = dir / "real.xml";
    const std::string link = dir / "link.xml";
    WriteBytes(real, "an older configuration");
    ASSERT_EQ(chmod(real.c_str(), 0640), 0);
    ASSERT_EQ(symlink("real.xml", link.c_str()), 0);

    ASSERT_TRUE(SaveConfig(core, link));
    EXPECT_EQ(ReadBytes(real), kGoldenEmpty);
    struct stat st;
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link was replaced by a file";
    ASSERT_EQ(stat(real.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(ReadBytes(real + ".bak"), "an older configuration");
    ASSERT_EQ(stat((real + ".bak").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"link.xml", "real.xml", "real.xml.bak"}));

    // A backup that cannot be written stops the save: the file stays as it was.
    std::filesystem::remove(real + ".bak");
    mkdir((real + ".bak").c_str(), 0755);
    BuildGoldenConfiguration();
    dialogs.clear();
    EXPECT_FALSE(SaveConfig(core, link));
    EXPECT_EQ(ReadBytes(real), kGoldenEmpty);
    ASSERT_EQ(Errors().size(), 1u);
    EXPECT_NE(Errors()[0].text.find(real + ".bak"), std::string::npos) << Errors()[0].text;
    EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"link.xml", "real.xml", "real.xml.bak"}));
}

TEST_F(Save, ANameWithoutAWindows1251FormIsReportedAndNothingIsWritten) {
    struct Case {
        const char *node;  // the node renamed, or empty for the plug-in's file name
        const char *name;
    };
    const Case cases[] = {
        {"Кедр [4]", "Датчик € é [4]"},  // é: a Latin letter the Cyrillic code page lacks
        {"Котельная", "Цех №1 ✓"},
        {"Резерв", "T\xC3"},  // not UTF-8 at all
        {"", "drv_ï.so"},
    };
    const std::string file = dir / "cfg.xml";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        core.Ports().clear();
        core.Groups().clear();
        core.ResetTree();
        BuildGoldenConfiguration();
        if (*c.node) {
            for (TreeNode &n : core.ConfigTreeModel())
                if (n.text == c.node) n.text = c.name;
        } else {
            core.Ports()[0]->vCDivObj[1]->Binding.DllName = c.name;
        }
        WriteBytes(file, "the earlier file");
        dialogs.clear();

        EXPECT_FALSE(SaveConfig(core, file));
        EXPECT_EQ(ReadBytes(file), "the earlier file");
        EXPECT_EQ(dir.Entries(), std::vector<std::string>{"cfg.xml"});
        EXPECT_TRUE(core.Changed());
        const auto errors = Errors();
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_NE(errors[0].text.find(c.name), std::string::npos) << errors[0].text;
        EXPECT_NE(errors[0].text.find("windows-1251"), std::string::npos) << errors[0].text;
    }
}

TEST_F(Save, AFileThatCannotBeWrittenIsReportedAndKeepsCfgChanged) {
    mkdir((dir / "sub").c_str(), 0755);
    const std::string cases[] = {
        dir / "no-such-folder/cfg.xml",  // a folder that is not there
        dir / "sub",                     // the name of a folder
        dir / "sub/",                    // no file name at all
        "",                              // no name at all
        dir / std::string(300, 'x'),     // longer than a file name may be
    };
    BuildGoldenConfiguration();
    for (const std::string &file : cases) {
        SCOPED_TRACE(file);
        dialogs.clear();
        core.SetChanged(true);
        EXPECT_FALSE(SaveConfig(core, file));
        EXPECT_TRUE(core.Changed());
        const auto errors = Errors();
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_NE(errors[0].text.find("Конфигурация не сохранена"), std::string::npos);
        EXPECT_EQ(dir.Entries(), std::vector<std::string>{"sub"});
        EXPECT_TRUE(std::filesystem::is_empty(dir / "sub"));
    }
}

TEST_F(Save, AWriteProtectedFileOrFolderIsNotReplaced) {
    if (geteuid() == 0) GTEST_SKIP() << "permission bits do not bind root";
    const std::string ro = dir / "ro";
    mkdir(ro.c_str(), 0755);
    WriteBytes(ro + "/in-folder.xml", "old");
    WriteBytes(dir / "protected.xml", "old");
    chmod((dir / "protected.xml").c_str(), 0444);
    chmod(ro.c_str(), 0555);
    for (const std::string &file : {ro + "/in-folder.xml", ro + "/new.xml", dir / "protected.xml"}) {
        SCOPED_TRACE(file);
        dialogs.clear();
        core.SetChanged(true);
        EXPECT_FALSE(SaveConfig(core, file));
        EXPECT_TRUE(core.Changed());
        ASSERT_EQ(Errors().size(), 1u);
        EXPECT_NE(Errors()[0].text.find("Нет прав на запись."), std::string::npos);
    }
    EXPECT_EQ(ReadBytes(ro + "/in-folder.xml"), "old");
    EXPECT_EQ(ReadBytes(dir / "protected.xml"), "old");
    EXPECT_FALSE(std::filesystem::exists(ro + "/new.xml"));
    chmod(ro.c_str(), 0755);  // for the scratch folder's removal
}

// A disk that fills up half way through: the file size limit makes write
// fail the same way, for root too.
TEST_F(Save, ADiskThatFillsUpLeavesTheEarlierFileWhole) {
    BuildGoldenConfiguration();
    const std::string file = dir / "cfg.xml";
    const std::string earlier(150, 'o');
    WriteBytes(file, earlier);

    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    const auto oldHandler = signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    small.rlim_cur = 200;  // the configuration needs well over a kilobyte
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const bool saved = SaveConfig(core, file);
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, oldHandler);

    EXPECT_FALSE(saved);
    EXPECT_TRUE(core.Changed());
    EXPECT_EQ(ReadBytes(file), earlier);
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"cfg.xml"}) << "the part written is removed";
    const auto errors = Errors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].text.find(file), std::string::npos);
}

TEST_F(Save, ATreeThatNoLongerMatchesTheListsIsNotSaved) {
    BuildGoldenConfiguration();
    WriteBytes(dir / "cfg.xml", "old");
    // A device node whose device is gone would pair its name with nothing.
    core.Ports()[0]->vCDivObj.pop_back();
    EXPECT_FALSE(SaveConfig(core, dir / "cfg.xml"));
    EXPECT_EQ(ReadBytes(dir / "cfg.xml"), "old");
    EXPECT_TRUE(core.Changed());
    EXPECT_EQ(Errors().size(), 1u);
}

// The close of the program offers to save under the default name; the file
// lands beside the program whatever the current folder, and is what a
// later start reads.
TEST_F(Save, TheDefaultFileLivesBesideTheProgram) {
    const std::string beside = ExeDir() + "/" + kDefaultConfigFile;
    std::filesystem::remove(beside);
    BuildGoldenConfiguration();
    core.saveDefault = [this] { return SaveDefaultConfig(core); };
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    dialogs.scriptAnswer(true);
    core.Close();

    ASSERT_EQ(dialogs.texts(), std::vector<std::string>{"Сохранить конфигурацию?"});
    EXPECT_EQ(ReadBytes(beside), kGolden);
    EXPECT_FALSE(std::filesystem::exists(dir / kDefaultConfigFile));
    EXPECT_FALSE(core.Changed());
    std::filesystem::remove(beside);
}

}  // namespace
