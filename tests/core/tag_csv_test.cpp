// The tags' CSV table without a window: a configuration exported and
// imported into an empty one with the same ports and devices, quoting of
// awkward names, files with bad rows refused whole with their line numbers,
// an import beside existing tags, the tag limit and view mode.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Config_editor.h"
#include "Tag_csv.h"
#include "config_builders.h"
#include "dialogs.h"

namespace {

// COM1: A at address 1, B at 2; COM3: V at 6. Each device has the signals
// "<name>_S0" and "<name>_S1".
void AddPorts(CAppCore &core) {
    // Each COM number comes with the name and address of every device on that port.
    const std::pair<int, std::vector<std::pair<std::string, int32_t>>> ports[] = {{1, {{"A", 1}, {"B", 2}}},
                                                                                  {3, {{"V", 6}}}};
    for (const auto &[com, devices] : ports) {
        auto port = std::make_unique<CCOM_Obj>();
        // COM_Num is the number the CSV table writes as COMn.
        port->pMaster->COM_Num = static_cast<uint8_t>(com);
        for (const auto &[name, addr] : devices) {
            auto dev = testcfg::FabricatedDevice(
                {{VT_R8, DRV_ACCESS_READ_ONLY, name + "_S0"}, {VT_BOOL, DRV_ACCESS_READ_WRITE, name + "_S1"}});
            // Device names read like A[1], which is the form the error messages quote.
            dev->Name = name + "[" + std::to_string(addr) + "]";
            dev->Link.ModAddr = addr;
            port->vCDivObj.push_back(std::move(dev));
        }
        core.Ports().push_back(std::move(port));
    }
}

// The groups one a line, their tags below with the signal each one's
// positions name and its type.
std::string Tags(const CAppCore &core) {
    std::string out;
    for (const auto &g : core.Groups()) {
        out += "[" + g->Name + "]\n";
        for (const auto &t : g->vOPC_Tags) {
            out += "  <" + t->FullName + ">";
            // Unlinked tags print just their name; for linked ones PortIdx, DevIdx and SigIdx are
            // followed through the core's ports to the signal's name.
            if (t->Linked) {
                const CDivObj &d =
                    *core.Ports()[static_cast<size_t>(t->PortIdx)]->vCDivObj[static_cast<size_t>(t->DevIdx)];
                out += " <- " + std::string(d.pSigInfo[static_cast<size_t>(t->SigIdx)].TagName) + " vt " +
                       std::to_string(t->Record.value.vt);
            }
            out += "\n";
        }
    }
    return out;
}

// The tree model's nodes below "Переменные", indented by level.
std::string TagsTree(const CAppCore &core) {
    const ConfigTree &tree = core.ConfigTreeModel();
    std::string out;
    // Starts at the node RootIndex gives for 1 and runs to the end of the tree, two spaces per
    // level, so the root itself is printed unindented at level 0.
    for (size_t i = static_cast<size_t>(RootIndex(tree, 1)); i < tree.size(); ++i)
        out += std::string(static_cast<size_t>(tree[i].level) * 2, ' ') + tree[i].text + "\n";
    return out;
}

class TagCsv : public ::testing::Test {
protected:
    // A core with the ports and devices of AddPorts and no groups.
    std::unique_ptr<CAppCore> Fresh() {
        // BuildTreeModel makes the tree for the ports; SetChanged(false) then clears the flag, so
        // only the import's changes show.
        auto core = std::make_unique<CAppCore>();
        AddPorts(*core);
        testcfg::BuildTreeModel(*core);
        core->SetChanged(false);
        dialogs.clear();  // what the registry's scan said
        return core;
    }
    TagCsvImport Import(CAppCore &core, const std::string &text) {
        // Each import gets a new ConfigEditor over the same core.
        ConfigEditor editor(core);
        return ImportTagsCsv(core, editor, text);
    }

    ScriptedDialogs dialogs;
    ScopedDialogService guard{dialogs};
};

TEST_F(TagCsv, ExportedTagsComeBackWithTheirNamesAndSourcesInAnEmptyConfiguration) {
    auto source = Fresh();
    COPC_Tags_Group &boiler = testcfg::AddGroup(*source, "Котельная");
    // The arguments are port, device and signal indexes: 0, 1, 0 is COM1, B at address 2 and B_S0,
    // as the exported row shows.
    testcfg::AddLinkedTag(*source, boiler, 0, 1, 0).SetName("Давление, кгс/см²");
    testcfg::AddLinkedTag(*source, boiler, 1, 0, 1).SetName("Насос \"Н-1\"");
    testcfg::AddLinkedTag(*source, boiler, 0, 0, 1).SetName("две\nстроки");
    // Leading and trailing spaces in a name are kept, and they force quotes.
    testcfg::AddUnlinkedTag(boiler, " резерв ");
    COPC_Tags_Group &pumps = testcfg::AddGroup(*source, "Цех 2; насосы");
    // A linked tag given no name takes its signal's name, V_S0.
    testcfg::AddLinkedTag(*source, pumps, 1, 0, 0);
    testcfg::BuildTreeModel(*source);

    // Rows follow group and tag order; an unlinked tag has an empty port, address and signal; the
    // group name with a semicolon needs no quotes because the separator is a comma.
    const std::string table = ExportTagsCsv(*source);
    EXPECT_EQ(table, "Группа,Тег,Порт,Адрес,Сигнал\r\n"
                     "Котельная,\"Давление, кгс/см²\",COM1,2,B_S0\r\n"
                     "Котельная,\"Насос \"\"Н-1\"\"\",COM3,6,V_S1\r\n"
                     "Котельная,\"две\nстроки\",COM1,1,A_S1\r\n"
                     "Котельная,\" резерв \",,,\r\n"
                     "Цех 2; насосы,V_S0,COM3,6,V_S0\r\n");

    auto target = Fresh();
    const TagCsvImport r = Import(*target, table);
    ASSERT_EQ(r.status, TagCsvImport::Status::Imported) << TagCsvReport(r);
    // The groups, names, sources and types are the same, and a second export gives identical text.
    EXPECT_EQ(Tags(*target), Tags(*source));
    EXPECT_EQ(ExportTagsCsv(*target), table);
    // The tree model follows, node for node, and the configuration is changed.
    EXPECT_EQ(TagsTree(*target), "Переменные\n  Котельная\n    Давление, кгс/см²\n    Насос \"Н-1\"\n"
                                 "    две\nстроки\n     резерв \n  Цех 2; насосы\n    V_S0\n");
    EXPECT_TRUE(target->Changed());
    // Four rows have a source and one has none.
    EXPECT_EQ(r.linkedAdded, 4);
    EXPECT_EQ(r.unlinkedAdded, 1);
    EXPECT_EQ(r.newGroups, (std::vector<std::string>{"Котельная", "Цех 2; насосы"}));
    EXPECT_EQ(TagCsvReport(r), "Импортировано тегов: 5 (с источником: 4, без источника: 1).\n\n"
                               "Созданы группы:\nКотельная\nЦех 2; насосы\n");
}

// What a spreadsheet set up for Russian saves: a byte order mark, semicolons,
// LF line ends, the port as a bare number, fields quoted that need not be.
TEST_F(TagCsv, SemicolonTablesWithAMarkAndBareNumbersAreRead) {
    auto core = Fresh();
    // Header words match in any case, the port may be a bare number or a lower-case com, spaces
    // inside the quoted address are trimmed, and the empty line is not a record.
    const TagCsvImport r = Import(*core, "\xEF\xBB\xBFгруппа;ТЕГ;Порт;Адрес;Сигнал\n"
                                         "\"Г\";\"x;y\";1;\" 2 \";B_S1\n"
                                         "\n"
                                         "Г;z;com3;6;V_S0\n");
    ASSERT_EQ(r.status, TagCsvImport::Status::Imported) << TagCsvReport(r);
    // vt 11 is VT_BOOL for B_S1 and vt 5 is VT_R8 for V_S0.
    EXPECT_EQ(Tags(*core), "[Г]\n  <Г.x;y> <- B_S1 vt 11\n  <Г.z> <- V_S0 vt 5\n");
}

TEST_F(TagCsv, FieldsAreQuotedWhereTheyMustBeAndReadBackAsWritten) {
    // Each pair is a value and the way CsvField writes it: quotes wrap a field that holds the
    // separator, a quote, a line break or a leading space, and inner quotes are doubled.
    const std::pair<std::string, std::string> fields[] = {
        {"Сокол.0_IN1", "Сокол.0_IN1"},
        {"a,b", "\"a,b\""},
        {"скажи \"да\"", "\"скажи \"\"да\"\"\""},
        {"две\nстроки", "\"две\nстроки\""},
        {"\"", "\"\"\"\""},
        {" край", "\" край\""},
        {"", ""},
    };
    for (const auto &[field, written] : fields) {
        EXPECT_EQ(CsvField(field, ','), written) << field;
        // Parsing the written form with a second field after it must give the value back exactly.
        const CsvText back = ParseCsv(written + ",x\r\n", ',');
        ASSERT_EQ(back.records.size(), 1u) << written;
        EXPECT_EQ(back.records[0].fields, (std::vector<std::string>{field, "x"})) << written;
    }
    // A semicolon matters only where it separates.
    EXPECT_EQ(CsvField("a;b", ','), "a;b");
    EXPECT_EQ(CsvField("a;b", ';'), "\"a;b\"");
    // A quoted CR LF is read as LF; a record's line is where it starts.
    const CsvText t = ParseCsv("h\r\n\"a\r\nb\",c\r\nd,e", ',');
    ASSERT_EQ(t.records.size(), 3u);
    EXPECT_EQ(t.records[1].fields, (std::vector<std::string>{"a\nb", "c"}));
    EXPECT_EQ(t.records[2].line, 4);
}

TEST_F(TagCsv, ABadFileChangesNothingAndNamesEveryBadLine) {
    struct Case {
        const char *what;
        std::string text;
        std::vector<std::pair<int, std::string>> problems;  // line, part of the reason
    };
    const std::string head = "Группа,Тег,Порт,Адрес,Сигнал\n";
    const Case cases[] = {
        {"rows of every kind of fault among good ones",
         head + "G,ok,COM1,1,A_S0\n"           // 2 good
                "G,four,COM1,1\n"              // 3
                ",t,COM1,1,A_S0\n"             // 4
                "G,,COM1,1,A_S0\n"             // 5
                "G,t5,COM2,1,A_S0\n"           // 6
                "G,t6,COM1,9,A_S0\n"           // 7
                "G,t7,COM1,1,B_S0\n"           // 8
                "G,t8,COM1,,A_S0\n"            // 9
                "G,t9,LPT1,1,A_S0\n"           // 10
                "G,t10,COM1,один,A_S0\n"       // 11
                "G,ok,COM3,6,V_S0\n"           // 12
                "G,a\"b,COM1,1,A_S0\n"         // 13
                "G,\"a\"b,COM1,1,A_S0\n"       // 14
                "G,\"много\nстрок\",,,\n"      // 15-16 good
                "G,t16,COM1,2,B_S1,лишнее\n",  // 17
         {{3, "полей 4, а должно быть 5"},
          {4, "пустое имя группы"},
          {5, "пустое имя тега"},
          {6, "нет порта COM2"},
          {7, "на порту COM1 нет устройства с адресом 9"},
          {8, "у устройства A[1] на порту COM1 нет сигнала «B_S0»"},
          {9, "источник указан не полностью"},
          {10, "неверный номер порта «LPT1»"},
          {11, "неверный адрес устройства «один»"},
          {12, "тег «G.ok» уже есть в строке 2"},
          {13, "кавычка внутри поля"},
          {14, "после закрывающей кавычки"},
          {17, "полей 6"}}},
        {"an unclosed quote runs to the end",
         head + "G,ok,COM1,1,A_S0\nG,\"open,COM1,1,A_S0\nG,x,,,\n",
         {{3, "не закрыта до конца файла"}}},
        {"no header", "G,ok,COM1,1,A_S0\n", {{1, "первая строка не заголовок"}}},
        {"an empty file", "", {{1, "нет строки заголовка"}}},
        {"not UTF-8",
         head + "G,ok,COM1,1,A_S0\nG,\xC4\xE0\xE2\xEB\xE5\xED\xE8\xE5,COM1,1,A_S1\n",
         {{3, "не в кодировке UTF-8"}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        auto core = Fresh();
        // G already holds the unlinked tag was, so each case also checks that an existing group
        // and its tree are left untouched.
        testcfg::AddUnlinkedTag(testcfg::AddGroup(*core, "G"), "was");
        testcfg::BuildTreeModel(*core);
        core->SetChanged(false);
        const std::string tagsBefore = Tags(*core), treeBefore = TagsTree(*core);

        const TagCsvImport r = Import(*core, c.text);
        // One bad row refuses the whole file, and every bad row is reported, not just the first.
        EXPECT_EQ(r.status, TagCsvImport::Status::Invalid);
        ASSERT_EQ(r.problems.size(), c.problems.size()) << TagCsvReport(r);
        for (size_t i = 0; i < c.problems.size(); ++i) {
            // Lines are compared exactly, reasons only by the given fragment.
            EXPECT_EQ(r.problems[i].line, c.problems[i].first) << r.problems[i].reason;
            EXPECT_NE(r.problems[i].reason.find(c.problems[i].second), std::string::npos) << r.problems[i].reason;
        }
        EXPECT_EQ(Tags(*core), tagsBefore);
        EXPECT_EQ(TagsTree(*core), treeBefore);
        // The changed flag stays clear.
        EXPECT_FALSE(core->Changed());
    }
}

TEST_F(TagCsv, TheReportOfABadFileListsItsLinesAndCutsALongList) {
    std::string text = "Группа,Тег,Порт,Адрес,Сигнал\n";
    for (int i = 0; i < 25; ++i) text += "G,t" + std::to_string(i) + ",COM9,1,A_S0\n";
    auto core = Fresh();
    const std::string report = TagCsvReport(Import(*core, text));
    // rfind at position 0 checks that the report starts with the refusal heading.
    EXPECT_EQ(report.rfind("Теги не импортированы: в файле есть ошибки, конфигурация не изменена.\n", 0), 0u);
    EXPECT_NE(report.find("строка 2: в конфигурации нет порта COM9\n"), std::string::npos);
    EXPECT_NE(report.find("строка 21: "), std::string::npos);
    EXPECT_EQ(report.find("строка 22: "), std::string::npos);
    EXPECT_NE(report.find("... и ещё 5\n"), std::string::npos);
}

// Tags whose full names are in the configuration are left out and named; the
// rest go in, after the group's tags, new groups after the existing ones.
TEST_F(TagCsv, AnImportBesideExistingTagsLeavesThemAndAddsTheRest) {
    auto core = Fresh();
    COPC_Tags_Group &g = testcfg::AddGroup(*core, "G");
    // G.t1 already exists, linked to A_S0.
    testcfg::AddLinkedTag(*core, g, 0, 0, 0).SetName("t1");
    testcfg::BuildTreeModel(*core);
    const TagCsvImport r = Import(*core, "Группа,Тег,Порт,Адрес,Сигнал\n"
                                         "G,t1,COM3,6,V_S1\n"
                                         "G,t2,COM3,6,V_S1\n"
                                         "H,t1,COM1,2,B_S0\n");
    ASSERT_EQ(r.status, TagCsvImport::Status::Imported) << TagCsvReport(r);
    // The row for G.t1 is skipped and the tag keeps A_S0; G.t2 goes after it, and H.t1 is new
    // because its full name differs.
    EXPECT_EQ(Tags(*core), "[G]\n  <G.t1> <- A_S0 vt 5\n  <G.t2> <- V_S1 vt 11\n[H]\n  <H.t1> <- B_S0 vt 5\n");
    EXPECT_EQ(TagsTree(*core), "Переменные\n  G\n    t1\n    t2\n  H\n    t1\n");
    EXPECT_EQ(TagCsvReport(r), "Импортировано тегов: 2 (с источником: 2, без источника: 0).\n\n"
                               "Созданы группы:\nH\n\n"
                               "Не импортированы теги, которые уже есть в конфигурации (1); они остались без "
                               "изменений:\nG.t1\n");
}

TEST_F(TagCsv, TagsWithASourceBeyondTheServersLimitMakeTheFileBad) {
    auto core = Fresh();
    COPC_Tags_Group &g = testcfg::AddGroup(*core, "G");
    // Fills the configuration with linked tags up to two below kMaxTags.
    for (size_t i = 0; i + 2 < TagPublisher::kMaxTags; ++i) testcfg::AddLinkedTag(*core, g, 0, 0, 0);
    testcfg::BuildTreeModel(*core);
    const std::string head = "Группа,Тег,Порт,Адрес,Сигнал\n";
    // Two more fit; a tag without a source does not count.
    const std::string fits = head + "H,a,COM1,1,A_S0\nH,b,,,\nH,c,COM1,1,A_S1\n";
    const TagCsvImport over = Import(*core, fits + "H,d,,,\nH,e,COM1,2,B_S0\nH,f,COM1,2,B_S1\n");
    ASSERT_EQ(over.problems.size(), 1u);
    EXPECT_EQ(over.problems[0].line, 6);
    EXPECT_NE(over.problems[0].reason.find("больше, чем обслуживает OPC-сервер (10000)"), std::string::npos);
    // The refused file did not create group H.
    EXPECT_EQ(core->Groups().size(), 1u);
    // Exactly at the limit the import goes through.
    EXPECT_EQ(Import(*core, fits).status, TagCsvImport::Status::Imported);
}

TEST_F(TagCsv, ViewModeRefusesTheImport) {
    auto core = Fresh();
    // With LiveMode set the import is refused with a dialog, and no group is added.
    core->LiveMode = true;
    const TagCsvImport r = Import(*core, "Группа,Тег,Порт,Адрес,Сигнал\nG,t,,,\n");
    EXPECT_EQ(r.status, TagCsvImport::Status::Refused);
    EXPECT_TRUE(core->Groups().empty());
    EXPECT_EQ(dialogs.texts(), (std::vector<std::string>{
                                   "Изменение конфигурации возможно только после перехода в режим \"Конфигурация\""}));
    core->LiveMode = false;
}

}  // namespace
