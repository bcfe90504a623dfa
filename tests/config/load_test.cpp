// Loading: files that stop the load at each of its checks, and what is left
// then, with ports on pseudo-terminals and the real plug-ins.
#include <gtest/gtest.h>

#include "cfg_file.h"
#include "cfg_support.h"
#include "com_map.h"
#include "cp1251.h"
#include "serial_fixture.h"

namespace {

using namespace cfgtest;
using serialtest::ComLink;
using serialtest::Pty;

// Expected for each file the load cannot read as XML at all: one that is absent or not well-formed
// here, and one that is empty, a directory or a named pipe further down. The dialog's text is
// compared byte for byte, so this must stay exactly as the program shows it.
const std::string kNoFile = "Файл конфигурации отсуствует!";
// The closing paragraph of the message that lists the ports that did not open. The "a port that
// does not open" case expects it right after the line naming COM{X} and its node.
const std::string kPortsKept = "Эти порты остаются в конфигурации со своими устройствами и тегами; теги их устройств\n"
                               "публикуются с плохим качеством, пока порт не откроется. Программа продолжает\n"
                               "открывать их при опросе.";
// "ОРС" is spelt in Cyrillic letters.
const std::string kInvalid =
    "Конфигурация в конфигурационном файле\nне корректна.\nСконфигурируйте ОРС сервер вручную\n";
// Asked once for each device whose plug-in file is missing, so two gone.dll devices mean two
// questions. With No the load stops and keeps what came before the device. With Yes the device is
// skipped and the load goes on.
std::string PluginMissing(const std::string &dll) {
    return "В каталоге Plugs проекта,\nотсутствует файл " + dll + "\nПродолжить?";
}

// Every body here is ASCII. Declaring windows-1251 makes them read without any encoding message,
// so only the check under test speaks.
const std::string kDecl = "<?xml version=\"1.0\" encoding=\"windows-1251\" standalone=\"yes\" ?>\n";

// Two lines on pseudo-terminals as COM {A} and {B}, a COM number {X} with no
// line behind it, and the Kedr plug-in's signal count {KN}.
class Load : public ::testing::Test {
protected:
    // Checks what every test relies on before any of them runs, and measures the Kedr signal count
    // from the real plug-in.
    void SetUp() override {
        // Both pseudo-terminals must open. Otherwise every case built on COM{A} and COM{B} would
        // fail for a reason other than the check under test.
        ASSERT_TRUE(a.ok() && b.ok());
        // The COM numbers mapped to the two lines are put into NUM attributes by Fill, so they
        // must be positive.
        ASSERT_GT(la.num(), 0);
        ASSERT_GT(lb.num(), 0);
        // {X} needs a COM number that no line answers. The "a port that does not open" case then
        // gets "Порт не найден" for it.
        ASSERT_GT(unmapped, 0);
        ASSERT_FALSE(dir.path().empty());
        // The signal count of a Kedr device, from the plug-in itself.
        CDivObj probe;
        // The probe is bound to kedr_drv.so and attached with an empty link setting, only to read
        // SigCount. The link cases then aim at the last signal and the one beyond it, whatever
        // count the plug-in reports.
        ASSERT_TRUE(core.pDLLsParam->SelectByFile("kedr_drv.so") && core.pDLLsParam->BindDevice(probe));
        ASSERT_TRUE(probe.Attach(sCOM_Link_dll{}));
        kedrSignals = probe.SigCount;
        // More than one signal makes {KN1}, the last signal's index, at least 1.
        ASSERT_GT(kedrSignals, 1);
        // Probing may leave dialog entries or set the changed flag. Both are dropped so each test
        // sees only its own.
        dialogs.clear();
        core.SetChanged(false);
    }

    // Replaces the placeholders in a case's file, messages and result. For example, with la.num()
    // 5, "COM{A}" becomes "COM5". {PORTS} is the directory holding the COM nodes, as the
    // unopened-port message shows it.
    std::string Fill(const std::string &text) const {
        return Subst(text, {{"A", std::to_string(la.num())},
                            {"B", std::to_string(lb.num())},
                            {"X", std::to_string(unmapped)},
                            {"PORTS", serial::PortsDir()},
                            {"KN1", std::to_string(kedrSignals - 1)},
                            {"KN", std::to_string(kedrSignals)}});
    }

    // After any load, complete or not: the tree shows the objects, position
    // for position, and every port kept is open or, when it did not open,
    // still wanted open (polling opens it once it can).
    void ExpectTreeAndListsCorrespond() const {
        // Each tree line must match the one built from the port and group lists, in the same
        // position. A load that stops part way must leave no node without its object, and no
        // object without its node.
        EXPECT_EQ(TreeLines(core.ConfigTreeModel()), TreeOfObjects(core));
        // LineDown counts as success: a port that did not open is still wanted open.
        for (const auto &p : core.Ports()) EXPECT_TRUE(p->pMaster->IsOpen() || p->pMaster->LineDown());
    }

    // Members are built in the order they are declared: dialogs before guard, which installs it,
    // and a and b before la and lb, which take their paths.
    ScratchDir dir;
    ScriptedDialogs dialogs;
    ScopedDialogService guard{dialogs};
    // Each test gets two fresh pseudo-terminals, so no line is held by an earlier test.
    Pty a, b;
    ComLink la{a.path()}, lb{b.path()};
    int unmapped = serialtest::UnmappedCom();
    // The real plug-ins from the build's directory, unlike the encoding tests' empty one; the
    // device cases need them.
    CAppCore core{MARLIN_TEST_PLUGS_DIR};
    // Filled in by SetUp from the probe; zero until then.
    int kedrSignals = 0;
};

struct LoadCase {
    // Used as the SCOPED_TRACE label, so a failure names its case.
    const char *what;
    std::string file;  // written as it stands; empty: no file at all
    // Scripted answers, taken in order by the questions the load asks.
    std::vector<bool> answers;
    std::vector<std::string> messages;  // every message and question, in order
    std::string result;                 // Describe() of the configuration left
    // The value LoadConfig must return: true only when the whole file was taken over.
    bool complete;
};

// SYSTTIME 1 and LOCALTIME 0, so a complete load shows "time S". Cases add PORTS_Elem and
// TAGS_Elem and close FILE themselves.
const std::string kOnePortPrm = kDecl + "<FILE NAME=\"Zem_OPS.cfg\">\n<PRM_Elem SYSTTIME=\"1\" LOCALTIME=\"0\" />\n";

// A load that stops keeps what it read before the failing element and sets the changed flag; a
// complete one leaves the flag clear. When a device is skipped with Yes, the later devices on its
// port move up. Once Gone [2] is skipped, P [3] is device 1, so tag p's 0/2/1 becomes 0/1/1. S [5]
// becomes port 1's device 0, so 1/1/15 becomes 1/0/15. The tags of the skipped devices end as 0
// -1/-1/-1 none and are listed by group.tag.
std::vector<LoadCase> Cases() {
    // What is left when the load takes nothing from the file. The port and group "before" are
    // gone, while the local time chosen before and the cleared changed flag remain.
    const std::string nothing = "time L changed 0\n";
    // Port A with its one Kedr device at address 1. This is what the stopping cases keep when the
    // failure comes later in the file.
    const std::string portA = "COM{A} 9600 2 0 750 0\n  kedr_drv.so \"K [1]\" 1\n";
    // SPEED -1294967296 comes back as 3000000000, that is -1294967296 + 2^32, and PROTTYPE -1 as
    // 255, its low eight bits. An absent or empty WAITTIME gives 750 and an empty DEMOTEAFTER
    // gives 3, while DEMOTEPERIOD " 3600 " is read despite its spaces. NUM 4294967297 stops the
    // load, although NUM 300 is cut to eight bits further down.
    return {
        {"a file that is not there", "", {}, {kNoFile}, nothing, false},
        {"a file that is not well-formed XML", kDecl + "<FILE><PRM_Elem SYSTTIME=\"1\"", {}, {kNoFile}, nothing, false},
        {"no FILE element",
         kDecl + R"(<CONFIG><PRM_Elem SYSTTIME="1" LOCALTIME="0" /></CONFIG>)",
         {},
         {kInvalid},
         nothing,
         false},
        {"FILE below another root",
         kDecl + R"(<ROOT><FILE><PRM_Elem SYSTTIME="1" LOCALTIME="0" />
            <PORTS_Elem /><TAGS_Elem /></FILE></ROOT>)",
         {},
         {kInvalid},
         nothing,
         false},
        {"no PRM_Elem", kDecl + R"(<FILE><PORTS_Elem /><TAGS_Elem /></FILE>)", {}, {kInvalid}, nothing, false},
        {"SYSTTIME not an integer",
         kDecl + R"(<FILE><PRM_Elem SYSTTIME="yes" LOCALTIME="0" />
            <PORTS_Elem /><TAGS_Elem /></FILE>)",
         {},
         {kInvalid},
         nothing,
         false},
        // SYSTTIME is taken over before LOCALTIME is read.
        {"LOCALTIME absent",
         kDecl + R"(<FILE><PRM_Elem SYSTTIME="1" /><PORTS_Elem /><TAGS_Elem /></FILE>)",
         {},
         {kInvalid},
         "time S changed 1\n",
         false},

        // Time type: the buttons exclude each other, LOCALTIME wins.
        {"SYSTTIME 1 and LOCALTIME 1",
         kDecl + R"(<FILE><PRM_Elem SYSTTIME="1" LOCALTIME="1" /><PORTS_Elem /><TAGS_Elem /></FILE>)",
         {},
         {},
         "time L changed 0\n",
         true},
        {"SYSTTIME 1 and LOCALTIME 0",
         kDecl + R"(<FILE><PRM_Elem SYSTTIME="1" LOCALTIME="0" /><PORTS_Elem /><TAGS_Elem /></FILE>)",
         {},
         {},
         "time S changed 0\n",
         true},
        {"SYSTTIME 0 and LOCALTIME 0",
         kDecl + R"(<FILE><PRM_Elem SYSTTIME="0" LOCALTIME="0" /><PORTS_Elem /><TAGS_Elem /></FILE>)",
         {},
         {},
         "time - changed 0\n",
         true},

        // Line settings, and the wait time's default.
        {"PARITY 2 with STOP 0 and with STOP 2, WAITTIME absent and empty",
         kOnePortPrm + R"(<PORTS_Elem>
            <PortElem NUM="{A}" SPEED="19200" PARITY="2" STOP="0" PROTTYPE="0" />
            <PortElem NUM="{B}" SPEED="-1294967296" PARITY="2" STOP="2" WAITTIME="" PROTTYPE="-1" />
            </PORTS_Elem><TAGS_Elem /></FILE>)",
         {},
         {},
         "time S changed 0\nCOM{A} 19200 2 0 750 0\nCOM{B} 3000000000 2 2 750 255\n",
         true},
        {"a wait time that is not a number",
         kOnePortPrm + R"(<PORTS_Elem>
            <PortElem NUM="{A}" SPEED="9600" PARITY="2" STOP="0" WAITTIME="long" PROTTYPE="0" />
            </PORTS_Elem><TAGS_Elem /></FILE>)",
         {},
         {kInvalid},
         "time S changed 1\n",
         false},

        // The guard and demotion settings: at their bounds, absent, empty.
        {"guard and demotion settings at their bounds, absent and empty",
         kOnePortPrm + R"(<PORTS_Elem>
            <PortElem NUM="{A}" SPEED="9600" PARITY="2" STOP="0" WAITTIME="750" PROTTYPE="0" GUARDTIME="0"
                DEMOTEAFTER="1000" DEMOTEPERIOD="1" />
            <PortElem NUM="{B}" SPEED="9600" PARITY="0" STOP="0" WAITTIME="750" PROTTYPE="0" GUARDTIME="60000"
                DEMOTEAFTER="" DEMOTEPERIOD=" 3600 " />
            </PORTS_Elem><TAGS_Elem /></FILE>)",
         {},
         {},
         "time S changed 0\nCOM{A} 9600 2 0 750 0 guard 0 demote 1000/1\nCOM{B} 9600 0 0 750 0 guard 60000 demote 3/3600\n",
         true},

        // Stops in the port part keep what came before and load no tags.
        {"SPEED of the second port not an integer",
         kOnePortPrm + R"(<PORTS_Elem>
            <PortElem NUM="{A}" SPEED="9600" PARITY="2" STOP="0" WAITTIME="750" PROTTYPE="0">
              <ModElem DLL="kedr_drv.so" NAME="K [1]" ADDR="1" /></PortElem>
            <PortElem NUM="{B}" SPEED="9600 baud" PARITY="0" STOP="0" WAITTIME="750" PROTTYPE="0" />
            </PORTS_Elem><TAGS_Elem><OPC_Group_Elem GROUP_NAME="G" /></TAGS_Elem></FILE>)",
         {},
         {kInvalid},
         "time S changed 1\n" + portA,
         false},
        {"NUM beyond 32 bits",
         kOnePortPrm + R"(<PORTS_Elem>
            <PortElem NUM="4294967297" SPEED="9600" PARITY="0" STOP="0" WAITTIME="750" PROTTYPE="0" />
            </PORTS_Elem><TAGS_Elem /></FILE>)",
         {},
         {kInvalid},
         "time S changed 1\n",
         false},
        {"a device without ADDR",
         kOnePortPrm + R"(<PORTS_Elem>
            <PortElem NUM="{A}" SPEED="9600" PARITY="2" STOP="0" WAITTIME="750" PROTTYPE="0">
              <ModElem DLL="kedr_drv.so" NAME="K [1]" ADDR="1" /><ModElem DLL="kedr_drv.so" NAME="K [2]" />
            </PortElem></PORTS_Elem><TAGS_Elem /></FILE>)",
         {},
         {kInvalid},
         "time S changed 1\n" + portA,
         false},
        // A port that does not open stays, closed, with its devices and
        // their tags; the ports behind it load as usual.
        {"a port that does not open",
         kOnePortPrm + R"(<PORTS_Elem>
            <PortElem NUM="{A}" SPEED="9600" PARITY="2" STOP="0" WAITTIME="750" PROTTYPE="0">
              <ModElem DLL="kedr_drv.so" NAME="K [1]" ADDR="1" /></PortElem>
            <PortElem NUM="{X}" SPEED="9600" PARITY="0" STOP="0" WAITTIME="750" PROTTYPE="0">
              <ModElem DLL="kedr_drv.so" NAME="K [2]" ADDR="2" /></PortElem>
            <PortElem NUM="{B}" SPEED="9600" PARITY="0" STOP="0" WAITTIME="750" PROTTYPE="0" />
            </PORTS_Elem><TAGS_Elem><OPC_Group_Elem GROUP_NAME="G">
              <OPS_TagElem NAME="k2" Source_is="1" Port="1" Device="0" NumInDev="1" />
            </OPC_Group_Elem></TAGS_Elem></FILE>)",
         {},
         {"Порт не открылся:\nCOM{X} ({PORTS}/COM{X}): Порт не найден\n" + kPortsKept},
         "time S changed 0\n" + portA +
             "COM{X} 9600 0 0 750 0 closed\n  kedr_drv.so \"K [2]\" 2\nCOM{B} 9600 0 0 750 0\n"
             "group \"G\"\n  \"k2\" 1 1/0/1 src\n",
         true},
        {"a missing plug-in answered No",
         kOnePortPrm + R"(<PORTS_Elem>
            <PortElem NUM="{A}" SPEED="9600" PARITY="2" STOP="0" WAITTIME="750" PROTTYPE="0">
              <ModElem DLL="kedr_drv.so" NAME="K [1]" ADDR="1" />
              <ModElem DLL="gone.dll" NAME="Gone [2]" ADDR="2" />
              <ModElem DLL="kedr_drv.so" NAME="K [3]" ADDR="3" /></PortElem>
            <PortElem NUM="{B}" SPEED="9600" PARITY="0" STOP="0" WAITTIME="750" PROTTYPE="0" />
            </PORTS_Elem><TAGS_Elem><OPC_Group_Elem GROUP_NAME="G" /></TAGS_Elem></FILE>)",
         {false},
         {PluginMissing("gone.dll")},
         "time S changed 1\n" + portA,
         false},

        // A skipped device: the later ones move up and their tags follow
        // them; the tags of the skipped one lose their source.
        {"a missing plug-in answered Yes",
         kOnePortPrm + R"(<PORTS_Elem>
            <PortElem NUM="{A}" SPEED="9600" PARITY="2" STOP="0" WAITTIME="750" PROTTYPE="0">
              <ModElem DLL="kedr_drv.so" NAME="K [1]" ADDR="1" />
              <ModElem DLL="gone.dll" NAME="Gone [2]" ADDR="2" />
              <ModElem DLL="pihta_drv.so" NAME="P [3]" ADDR="3" /></PortElem>
            <PortElem NUM="{B}" SPEED="9600" PARITY="0" STOP="0" WAITTIME="750" PROTTYPE="0">
              <ModElem DLL="gone.dll" NAME="Gone [4]" ADDR="4" />
              <ModElem DLL="sokol_drv.so" NAME="S [5]" ADDR="5" /></PortElem>
            </PORTS_Elem><TAGS_Elem><OPC_Group_Elem GROUP_NAME="G">
              <OPS_TagElem NAME="k" Source_is="1" Port="0" Device="0" NumInDev="3" />
              <OPS_TagElem NAME="gone" Source_is="1" Port="0" Device="1" NumInDev="2" />
              <OPS_TagElem NAME="p" Source_is="1" Port="0" Device="2" NumInDev="1" />
              <OPS_TagElem NAME="s" Source_is="1" Port="1" Device="1" NumInDev="15" />
              <OPS_TagElem NAME="gone too" Source_is="1" Port="1" Device="0" NumInDev="0" />
            </OPC_Group_Elem></TAGS_Elem></FILE>)",
         {true, true},
         {PluginMissing("gone.dll"), PluginMissing("gone.dll"),
          "Устройства, пропущенные при чтении конфигурации, были источниками тегов.\nЭти теги отсоединены:\n"
          "G.gone\nG.gone too\n"},
         "time S changed 0\n" + portA + R"(  pihta_drv.so "P [3]" 3
COM{B} 9600 0 0 750 0
  sokol_drv.so "S [5]" 5
group "G"
  "k" 1 0/0/3 src
  "gone" 0 -1/-1/-1 none
  "p" 1 0/1/1 src
  "s" 1 1/0/15 src
  "gone too" 0 -1/-1/-1 none
)",
         true},

        // Links: positions must name a port, a device and a signal.
        {"a link to the last signal and one beyond it",
         kOnePortPrm + R"(<PORTS_Elem>
            <PortElem NUM="{A}" SPEED="9600" PARITY="2" STOP="0" WAITTIME="750" PROTTYPE="0">
              <ModElem DLL="kedr_drv.so" NAME="K [1]" ADDR="1" /></PortElem>
            </PORTS_Elem><TAGS_Elem><OPC_Group_Elem GROUP_NAME="G">
              <OPS_TagElem NAME="last" Source_is="1" Port="0" Device="0" NumInDev="{KN1}" />
              <OPS_TagElem NAME="beyond" Source_is="1" Port="0" Device="0" NumInDev="{KN}" />
              <OPS_TagElem NAME="after" Source_is="0" Port="-1" Device="-1" NumInDev="-1" />
            </OPC_Group_Elem><OPC_Group_Elem GROUP_NAME="H" /></TAGS_Elem></FILE>)",
         {},
         {kInvalid},
         "time S changed 1\n" + portA + "group \"G\"\n  \"last\" 1 0/0/{KN1} src\n",
         false},
        {"a link to a port that does not exist",
         kOnePortPrm + R"(<PORTS_Elem>
            <PortElem NUM="{A}" SPEED="9600" PARITY="2" STOP="0" WAITTIME="750" PROTTYPE="0">
              <ModElem DLL="kedr_drv.so" NAME="K [1]" ADDR="1" /></PortElem>
            </PORTS_Elem><TAGS_Elem><OPC_Group_Elem GROUP_NAME="G">
              <OPS_TagElem NAME="t" Source_is="1" Port="1" Device="0" NumInDev="0" />
            </OPC_Group_Elem></TAGS_Elem></FILE>)",
         {},
         {kInvalid},
         "time S changed 1\n" + portA + "group \"G\"\n",
         false},
        {"a link to a device that does not exist",
         kOnePortPrm + R"(<PORTS_Elem>
            <PortElem NUM="{A}" SPEED="9600" PARITY="2" STOP="0" WAITTIME="750" PROTTYPE="0">
              <ModElem DLL="kedr_drv.so" NAME="K [1]" ADDR="1" /></PortElem>
            </PORTS_Elem><TAGS_Elem><OPC_Group_Elem GROUP_NAME="G">
              <OPS_TagElem NAME="t" Source_is="1" Port="0" Device="1" NumInDev="0" />
            </OPC_Group_Elem></TAGS_Elem></FILE>)",
         {},
         {kInvalid},
         "time S changed 1\n" + portA + "group \"G\"\n",
         false},
        {"a link with negative positions",
         kOnePortPrm + R"(<PORTS_Elem>
            <PortElem NUM="{A}" SPEED="9600" PARITY="2" STOP="0" WAITTIME="750" PROTTYPE="0">
              <ModElem DLL="kedr_drv.so" NAME="K [1]" ADDR="1" /></PortElem>
            </PORTS_Elem><TAGS_Elem><OPC_Group_Elem GROUP_NAME="G">
              <OPS_TagElem NAME="t" Source_is="1" Port="0" Device="0" NumInDev="-1" />
            </OPC_Group_Elem></TAGS_Elem></FILE>)",
         {},
         {kInvalid},
         "time S changed 1\n" + portA + "group \"G\"\n",
         false},
        {"a tag without Port",
         kOnePortPrm + R"(<PORTS_Elem />
            <TAGS_Elem><OPC_Group_Elem GROUP_NAME="G">
              <OPS_TagElem NAME="t" Source_is="0" Device="-1" NumInDev="-1" />
            </OPC_Group_Elem></TAGS_Elem></FILE>)",
         {},
         {kInvalid},
         "time S changed 1\ngroup \"G\"\n",
         false},
        {"no TAGS_Elem",
         kOnePortPrm + R"(<PORTS_Elem>
            <PortElem NUM="{A}" SPEED="9600" PARITY="2" STOP="0" WAITTIME="750" PROTTYPE="0">
              <ModElem DLL="kedr_drv.so" NAME="K [1]" ADDR="1" /></PortElem>
            </PORTS_Elem></FILE>)",
         {},
         {kInvalid},
         "time S changed 1\n" + portA,
         false},
        {"an unlinked tag keeps the positions it has",
         kOnePortPrm + R"(<PORTS_Elem />
            <TAGS_Elem><OPC_Group_Elem GROUP_NAME="G">
              <OPS_TagElem NAME="t" Source_is="0" Port="7" Device="9" NumInDev="11" />
            </OPC_Group_Elem></TAGS_Elem></FILE>)",
         {},
         {},
         "time S changed 0\ngroup \"G\"\n  \"t\" 0 7/9/11 none\n",
         true},

        // A file as the original platform writes it: CRLF line ends, names
        // in windows-1251, plug-ins named .dll; and what the reader
        // ignores: the order of FILE's children, other elements between
        // entries, further attributes, absent names.
        {"a file from the original platform",
         "<?xml version=\"1.0\" encoding=\"windows-1251\" standalone=\"yes\" ?>\r\n"
         "<FILE NAME=\"Zem_OPS.cfg\" VERSION=\"2\">\r\n"
         "    <TAGS_Elem>\r\n"
         "        <OPC_Group_Elem GROUP_NAME=\"\xCA\xEE\xF2\xE5\xEB\xFC\xED\xE0\xFF\">\r\n"
         "            <OPS_TagElem NAME='\xD2 &quot;1&quot; &amp; 2' Source_is=\"1\" Port=\"0\" Device=\"0\" "
         "NumInDev=\"3\" />\r\n"
         "            <NOTE TEXT=\"skipped\" />\r\n"
         "            <OPS_TagElem Source_is=\"0\" Port=\"-1\" Device=\"-1\" NumInDev=\"-1\" />\r\n"
         "        </OPC_Group_Elem>\r\n"
         "        <OPC_Group_Elem />\r\n"
         "    </TAGS_Elem>\r\n"
         "    <PORTS_Elem>\r\n"
         "        <PortElem NUM=\"{A}\" SPEED=\"9600\" PARITY=\"2\" STOP=\"0\" WAITTIME=\"500\" PROTTYPE=\"0\" "
         "OWNER=\"x\">\r\n"
         "            <ModElem DLL=\"kedr_drv.dll\" NAME=\"\xCA\xE5\xE4\xF0 \xB9"
         "1 [1]\" ADDR=\"1\" />\r\n"
         "        </PortElem>\r\n"
         "    </PORTS_Elem>\r\n"
         "    <PRM_Elem SYSTTIME=\"0\" LOCALTIME=\"1\" />\r\n"
         "</FILE>\r\n",
         {},
         {},
         R"(time L changed 0
COM{A} 9600 2 0 500 0
  kedr_drv.so "Кедр №1 [1]" 1
group "Котельная"
  "Т "1" & 2" 1 0/0/3 src
  "" 0 -1/-1/-1 none
group ""
)",
         true},
    };
}

// A guard or demotion setting out of its range or no integer stops the load
// before its port opens, the setting named under kInvalid.
std::vector<LoadCase> BadSettingCases() {
    // A setting's attribute, the value written for it on port B, and the text expected to name it
    // with its range.
    struct Bad {
        const char *attribute, *value, *detail;
    };
    // Values just outside each range: GUARDTIME 0 to 60000 ms, DEMOTEAFTER 0 to 1000, DEMOTEPERIOD
    // 1 to 3600 s, plus text that is no integer. 4294967297 is 2^32 + 1. Cut to 32 bits it would
    // read as 1 and pass, but it must be refused.
    const Bad bad[] = {
        {"GUARDTIME", "60001", "защитная пауза (GUARDTIME=\"60001\"): допустимо целое число от 0 до 60000 мс."},
        {"GUARDTIME", "-1", "защитная пауза (GUARDTIME=\"-1\"): допустимо целое число от 0 до 60000 мс."},
        {"GUARDTIME", "4294967297",
         "защитная пауза (GUARDTIME=\"4294967297\"): допустимо целое число от 0 до 60000 мс."},
        {"DEMOTEAFTER", "1001",
         "демотирование после ошибок подряд (DEMOTEAFTER=\"1001\"): допустимо целое число от 0 до 1000."},
        {"DEMOTEAFTER", "три",
         "демотирование после ошибок подряд (DEMOTEAFTER=\"три\"): допустимо целое число от 0 до 1000."},
        {"DEMOTEPERIOD", "0",
         "период опроса демотированного (DEMOTEPERIOD=\"0\"): допустимо целое число от 1 до 3600 с."},
        {"DEMOTEPERIOD", "3601",
         "период опроса демотированного (DEMOTEPERIOD=\"3601\"): допустимо целое число от 1 до 3600 с."},
        {"DEMOTEPERIOD", "10 s",
         "период опроса демотированного (DEMOTEPERIOD=\"10 s\"): допустимо целое число от 1 до 3600 с."},
    };
    std::vector<LoadCase> cases;
    for (const Bad &b : bad) {
        // The file is declared windows-1251, so "три" has to be written in that encoding to reach
        // the reader as the expected text.
        std::string value;
        Utf8ToCp1251(b.value, value);
        // Port A with its device is read first. Port B stops the load before it opens, so it is
        // absent from the result, and group G after it is not read. The message is kInvalid
        // followed by "Порт COM{B}, " and the detail.
        cases.push_back({b.attribute,
                         kOnePortPrm + R"(<PORTS_Elem>
            <PortElem NUM="{A}" SPEED="9600" PARITY="2" STOP="0" WAITTIME="750" PROTTYPE="0">
              <ModElem DLL="kedr_drv.so" NAME="K [1]" ADDR="1" /></PortElem>
            <PortElem NUM="{B}" SPEED="9600" PARITY="0" STOP="0" WAITTIME="750" PROTTYPE="0" )" +
                             b.attribute + "=\"" + value + R"(" />
            </PORTS_Elem><TAGS_Elem><OPC_Group_Elem GROUP_NAME="G" /></TAGS_Elem></FILE>)",
                         {},
                         {kInvalid + "Порт COM{B}, " + b.detail},
                         "time S changed 1\nCOM{A} 9600 2 0 750 0\n  kedr_drv.so \"K [1]\" 1\n",
                         false});
    }
    // Each case starts with the attribute's name, so the trace shows which setting failed.
    return cases;
}

TEST_F(Load, EachCheckStopsTheLoadAndKeepsWhatCameBefore) {
    const std::string file = dir / "cfg.xml";
    std::vector<LoadCase> cases = Cases();
    // The range cases run through the same loop and the same checks as the others.
    for (LoadCase &c : BadSettingCases()) cases.push_back(std::move(c));
    for (const LoadCase &c : cases) {
        SCOPED_TRACE(c.what);
        // Every case starts from a configuration of its own, which the load
        // replaces whatever it finds.
        ClearConfig(core);
        // Local time, port A open on its line, group "before" and a clear changed flag. The
        // expected results show which of these a load replaces and which it keeps.
        core.SelectLocalTime();
        ASSERT_TRUE(AddPort(core, la.num()));
        AddGroup(core, "before");
        core.SetChanged(false);
        dialogs.clear();
        // Answers are queued before the load, in the order its questions come.
        for (bool yes : c.answers) dialogs.scriptAnswer(yes);
        // An empty file field must mean no file at all, so the previous case's file is removed.
        std::filesystem::remove(file);
        if (!c.file.empty()) WriteBytes(file, Fill(c.file));

        // A stopping load must return false even after taking over part of the file.
        EXPECT_EQ(LoadConfig(core, file), c.complete);
        std::vector<std::string> messages;
        // The messages name COM numbers and the ports directory, so they are filled like the file.
        for (const std::string &m : c.messages) messages.push_back(Fill(m));
        EXPECT_EQ(dialogs.texts(), messages);
        EXPECT_EQ(Describe(core), Fill(c.result));
        // Checked after every case, stopped or not.
        ExpectTreeAndListsCorrespond();
    }
}

// Three paths that hold no XML: an empty file, a directory and a named pipe. Each must give the
// same single message as a missing file.
TEST_F(Load, OnlyAWellFormedFileIsReadAtAll) {
    WriteBytes(dir / "empty.xml", "");
    mkfifo((dir / "pipe.xml").c_str(), 0644);
    // dir.path() is the scratch directory itself.
    for (const std::string &file : {dir / "empty.xml", dir.path(), dir / "pipe.xml"}) {
        SCOPED_TRACE(file);
        // The refused load removes the port, as the expected "time L changed 1" shows. The line is
        // free again, so the next pass can add it once more.
        ASSERT_TRUE(AddPort(core, la.num()));
        // Set to true so the check shows that a refused load keeps the flag instead of clearing
        // it.
        core.SetChanged(true);
        dialogs.clear();
        EXPECT_FALSE(LoadConfig(core, file));
        EXPECT_EQ(dialogs.texts(), std::vector<std::string>{kNoFile});
        EXPECT_EQ(Describe(core), "time L changed 1\n");
        ExpectTreeAndListsCorrespond();
    }
}

// The port number keeps its low eight bits: 300 - 256 = 44, so NUM 300 opens COM44 and its node is
// COM44.
TEST_F(Load, PortNumberIsCutToEightBits) {
    // NUM 300 is COM44: the port opened, and its node, are COM44.
    Pty c;
    ASSERT_TRUE(c.ok());
    // COM44's node in the ports directory is made to point at the new pseudo-terminal.
    const std::string link = serial::PortsDir() + "/COM44";
    struct stat st;
    // A dangling COM44 link, one that lstat finds but stat cannot follow, is removed. A live one
    // is kept, and the symlink below then fails.
    if (lstat(link.c_str(), &st) == 0 && stat(link.c_str(), &st) != 0) unlink(link.c_str());
    // If COM44 belongs to something else, the test is skipped rather than failed.
    if (symlink(c.path().c_str(), link.c_str()) != 0) GTEST_SKIP() << "COM44 is taken in " << serial::PortsDir();

    const std::string file = dir / "cfg.xml";
    WriteBytes(file, kOnePortPrm + R"(<PORTS_Elem>
        <PortElem NUM="300" SPEED="9600" PARITY="0" STOP="0" WAITTIME="750" PROTTYPE="0" />
        </PORTS_Elem><TAGS_Elem /></FILE>)");
    // The link is removed right after the load, before any check, so it does not outlive the test.
    const bool complete = LoadConfig(core, file);
    unlink(link.c_str());
    EXPECT_TRUE(complete);
    EXPECT_TRUE(dialogs.texts().empty());
    // Only the cut number appears; neither 300 nor a message about it.
    EXPECT_EQ(Describe(core), "time S changed 0\nCOM44 9600 0 0 750 0\n");
    ExpectTreeAndListsCorrespond();
}

// ClearConfig must empty both lists and the tree, whatever the changed flag was.
TEST_F(Load, ClearingLeavesTwoEmptyRootsAndCfgChanged) {
    ASSERT_TRUE(AddPort(core, la.num()));
    ASSERT_TRUE(AddDevice(core, "kedr_drv.so", 1, "K [1]"));
    AddGroup(core, "G");
    AddTag(core, "t", 0, 0, 1);
    // Run once with each flag value: clearing leaves the changed flag as it found it.
    for (const bool changed : {false, true}) {
        core.SetChanged(changed);
        EXPECT_TRUE(ClearConfig(core));
        EXPECT_TRUE(core.Ports().empty());
        EXPECT_TRUE(core.Groups().empty());
        // Two roots with no children remain, one for the COM ports and one for the variables.
        EXPECT_EQ(TreeLines(core.ConfigTreeModel()), (std::vector<std::string>{"0 COM порты", "0 Переменные"}));
        EXPECT_EQ(core.Changed(), changed);
    }
    // The line is free again: a port that was only forgotten would hold it.
    EXPECT_TRUE(AddPort(core, la.num()));
}

// In live mode both clearing and loading are refused before touching anything.
TEST_F(Load, NothingHappensOutsideConfigurationMode) {
    ASSERT_TRUE(AddPort(core, la.num()));
    const std::string file = dir / "cfg.xml";
    WriteBytes(file, Fill(kOnePortPrm + "<PORTS_Elem /><TAGS_Elem /></FILE>"));
    // With LiveMode set, both calls below must return false and leave Describe() unchanged.
    core.LiveMode = true;
    const std::string before = Describe(core);
    EXPECT_FALSE(ClearConfig(core));
    EXPECT_FALSE(LoadConfig(core, file));
    // Switched back before comparing, so the last lines see the state the refused calls left.
    core.LiveMode = false;
    EXPECT_EQ(Describe(core), before);
    const std::string refusal = "Изменение конфигурации возможно только после перехода в режим \"Конфигурация\"";
    // One refusal per call: two in all.
    EXPECT_EQ(dialogs.texts(), (std::vector<std::string>{refusal, refusal}));
}

// What a load left out of its file is kept, for the question a save over
// that file asks: ports, devices and tags not loaded, and links lost with a
// skipped device. A file that is there but not read counts as left out whole.
TEST_F(Load, WhatALoadLeavesOutIsNamed) {
    // Each case loads one file and checks the record of what the load left out. A later save over
    // the same file uses that record for its question.
    const std::string file = dir / "cfg.xml";
    struct Case {
        const char *what;
        std::string file;  // empty: no file at all
        std::vector<bool> answers;
        // The entries expected in Partial().missing, in order, after Fill.
        std::vector<std::string> missing;
    };
    // PortElem is left open so each case can add more devices before closing it.
    const std::string portA = R"(<PortElem NUM="{A}" SPEED="9600" PARITY="2" STOP="0" WAITTIME="750" PROTTYPE="0">
              <ModElem DLL="kedr_drv.so" NAME="K [1]" ADDR="1" />)";
    // A stop lists the rest of its port, every later port with its device count, and every later
    // group with its tag count. A stop inside a group counts that group's unread tags: 2 of 3
    // here, x and y. A skipped device names itself and the tag source it took with it.
    const Case cases[] = {
        {"the whole file",
         kOnePortPrm + "<PORTS_Elem>" + portA + R"(</PortElem></PORTS_Elem><TAGS_Elem><OPC_Group_Elem GROUP_NAME="G">
              <OPS_TagElem NAME="k" Source_is="1" Port="0" Device="0" NumInDev="1" />
            </OPC_Group_Elem></TAGS_Elem></FILE>)",
         {},
         {}},
        {"a device without an address stops the load",
         kOnePortPrm + "<PORTS_Elem>" + portA + R"(<ModElem DLL="kedr_drv.so" NAME="K [2]" /></PortElem>
            <PortElem NUM="{B}" SPEED="9600" PARITY="0" STOP="0" WAITTIME="750" PROTTYPE="0">
              <ModElem DLL="sokol_drv.so" NAME="S [5]" ADDR="5" /></PortElem>
            </PORTS_Elem><TAGS_Elem><OPC_Group_Elem GROUP_NAME="G">
              <OPS_TagElem NAME="k" Source_is="1" Port="0" Device="0" NumInDev="1" />
              <OPS_TagElem NAME="s" Source_is="1" Port="1" Device="0" NumInDev="1" />
            </OPC_Group_Elem></TAGS_Elem></FILE>)",
         {},
         {"COM{A}: устройство \"K [2]\" (kedr_drv.so)", "порт COM{B} (устройств: 1)", "группа \"G\" (тегов: 2)"}},
        {"a tag that names no device stops the load in its group",
         kOnePortPrm + "<PORTS_Elem>" + portA + R"(</PortElem></PORTS_Elem><TAGS_Elem><OPC_Group_Elem GROUP_NAME="G">
              <OPS_TagElem NAME="k" Source_is="1" Port="0" Device="0" NumInDev="1" />
              <OPS_TagElem NAME="x" Source_is="1" Port="0" Device="7" NumInDev="1" />
              <OPS_TagElem NAME="y" Source_is="0" Port="-1" Device="-1" NumInDev="-1" />
            </OPC_Group_Elem><OPC_Group_Elem GROUP_NAME="H" /></TAGS_Elem></FILE>)",
         {},
         {"группа \"G\": не прочитано тегов: 2 из 3", "группа \"H\" (тегов: 0)"}},
        {"a device skipped for its missing plug-in takes its tag's link along",
         kOnePortPrm + "<PORTS_Elem>" + portA + R"(<ModElem DLL="gone.dll" NAME="Gone [2]" ADDR="2" />
            </PortElem></PORTS_Elem><TAGS_Elem><OPC_Group_Elem GROUP_NAME="G">
              <OPS_TagElem NAME="gone" Source_is="1" Port="0" Device="1" NumInDev="1" />
            </OPC_Group_Elem></TAGS_Elem></FILE>)",
         {true},
         {"COM{A}: устройство \"Gone [2]\" (gone.dll)", "источник тега G.gone"}},
        {"a file that is not XML", "<FILE", {}, {"всё содержимое файла (он не прочитан)"}},
        {"no file at all", "", {}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The record is reset before each load, so each case sees only what its own load wrote.
        core.SetPartial({});
        dialogs.clear();
        for (bool yes : c.answers) dialogs.scriptAnswer(yes);
        std::filesystem::remove(file);
        if (!c.file.empty()) WriteBytes(file, Fill(c.file));
        // Only the record is checked here, so the return value is ignored.
        LoadConfig(core, file);
        std::vector<std::string> missing;
        for (const std::string &m : c.missing) missing.push_back(Fill(m));
        EXPECT_EQ(core.Partial().missing, missing);
        // The record names the file the load was given, even when that file is missing.
        EXPECT_EQ(core.Partial().file, file);
    }
}

// A partial configuration goes over its file only when the operator says so
// (No is the default, and the unattended answer), having been told what the
// file would lose; every save keeps the file it replaces as .bak.
TEST_F(Load, APartialConfigurationIsSavedOverItsFileOnlyWhenConfirmed) {
    const std::string file = dir / "cfg.xml";
    // SPEED "fast" stops the load after port A. Port B, with no devices, and the empty group G are
    // left out.
    const std::string text = Fill(kOnePortPrm + R"(<PORTS_Elem>
        <PortElem NUM="{A}" SPEED="9600" PARITY="2" STOP="0" WAITTIME="750" PROTTYPE="0">
          <ModElem DLL="kedr_drv.so" NAME="K [1]" ADDR="1" /></PortElem>
        <PortElem NUM="{B}" SPEED="fast" PARITY="0" STOP="0" WAITTIME="750" PROTTYPE="0" />
        </PORTS_Elem><TAGS_Elem><OPC_Group_Elem GROUP_NAME="G" /></TAGS_Elem></FILE>)");
    WriteBytes(file, text);
    EXPECT_FALSE(LoadConfig(core, file));
    // The stopped load must leave the configuration marked partial before any save is tried.
    ASSERT_TRUE(core.IsPartial());

    // No, the default: nothing is written, not even the backup.
    dialogs.clear();
    // The first save over the loaded file is answered No.
    dialogs.scriptAnswer(false);
    EXPECT_FALSE(SaveConfig(core, file));
    EXPECT_EQ(ReadBytes(file), text);
    // Only cfg.xml is in the directory: a No writes neither the file nor its .bak.
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"cfg.xml"});
    const auto asked = dialogs.entries();
    // One question. Its safe answer, the one given when no one is there to answer, is No.
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_TRUE(asked[0].question);
    EXPECT_EQ(asked[0].safe, Answer::No);
    // The question names the file, what the file would lose, and the backup that would keep the
    // old file.
    EXPECT_NE(asked[0].text.find(file), std::string::npos) << asked[0].text;
    EXPECT_NE(asked[0].text.find(Fill("порт COM{B} (устройств: 0)")), std::string::npos) << asked[0].text;
    EXPECT_NE(asked[0].text.find("группа \"G\" (тегов: 0)"), std::string::npos) << asked[0].text;
    EXPECT_NE(asked[0].text.find(file + ".bak"), std::string::npos) << asked[0].text;

    // Another file loses nothing: no question.
    dialogs.clear();
    // A save to another file overwrites nothing that the load left out, so no question is asked.
    EXPECT_TRUE(SaveConfig(core, dir / "other.xml"));
    EXPECT_TRUE(dialogs.entries().empty());

    // Yes: written, the old file kept beside it, and nothing is missing any more.
    dialogs.scriptAnswer(true);
    // With Yes the file is written and the text it replaced goes to cfg.xml.bak.
    EXPECT_TRUE(SaveConfig(core, file));
    EXPECT_EQ(ReadBytes(file + ".bak"), text);
    // The bytes written do not depend on the target file: they match the save to other.xml.
    EXPECT_EQ(ReadBytes(file), ReadBytes(dir / "other.xml"));
    // A confirmed save over the file clears the partial state.
    EXPECT_FALSE(core.IsPartial());
    dialogs.clear();
    // No longer partial, so the next save over the same file asks nothing.
    EXPECT_TRUE(SaveConfig(core, file));
    EXPECT_TRUE(dialogs.entries().empty());
    // The configuration has not changed since the previous save, so the backup made now holds the
    // same bytes as the new file.
    EXPECT_EQ(ReadBytes(file + ".bak"), ReadBytes(file)) << "the backup is the file the save replaced";
}

}  // namespace
