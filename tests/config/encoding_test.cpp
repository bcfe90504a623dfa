// The file's encoding: files of each declaration, with content in that
// encoding or another one, to the names loaded or the refusal; numeric
// character references; names a save cannot write in the file's encoding.
#include <gtest/gtest.h>

#include "cfg_file.h"
#include "cfg_support.h"
#include "cp1251.h"

namespace {

using namespace cfgtest;
using namespace std::string_literals;

const std::string kBom = "\xEF\xBB\xBF";

std::string Cp1251(const std::string &utf8) {
    std::string out;
    EXPECT_TRUE(Utf8ToCp1251(utf8, out)) << utf8;
    return out;
}

// A configuration of one group with one tag: the group's name on its fifth
// line, the tag's on its sixth.
std::string Body(const std::string &group, const std::string &tag) {
    return "<FILE NAME=\"Zem_OPS.cfg\">\n"
           "    <PRM_Elem SYSTTIME=\"1\" LOCALTIME=\"0\" />\n"
           "    <PORTS_Elem />\n"
           "    <TAGS_Elem>\n"
           "        <OPC_Group_Elem GROUP_NAME=\"" +
           group +
           "\">\n"
           "            <OPS_TagElem NAME=\"" +
           tag +
           "\" Source_is=\"0\" Port=\"-1\" Device=\"-1\" NumInDev=\"-1\" />\n"
           "        </OPC_Group_Elem>\n"
           "    </TAGS_Elem>\n"
           "</FILE>\n";
}

std::string Decl(const std::string &encoding) {
    return "<?xml version=\"1.0\" encoding=\"" + encoding + "\" standalone=\"yes\" ?>\n";
}

// Describe() of the configuration Body loads.
std::string Loaded(const std::string &group, const std::string &tag) {
    return "time S changed 0\ngroup \"" + group + "\"\n  \"" + tag + "\" 0 -1/-1/-1 none\n";
}

// Operator texts, with E: for an error and W: for a warning.
std::string Unsupported(const std::string &name) {
    return "E:Кодировка файла конфигурации \"" + name +
           "\" не поддерживается.\nПоддерживаемые кодировки: windows-1251, UTF-8.";
}
std::string NotUtf8(int line) {
    return "E:Файл конфигурации в кодировке UTF-8 содержит в строке " + std::to_string(line) +
           " байты, недопустимые в UTF-8.\nЕсли файл в windows-1251, укажите это в его первой строке: "
           "encoding=\"windows-1251\".";
}
std::string BadReference(int line, const std::string &reference) {
    return "E:Файл конфигурации содержит в строке " + std::to_string(line) +
           " ссылку на знак, которого нет: " + reference + ".";
}
const std::string kLooksUtf8 =
    "W:Файл конфигурации прочитан в кодировке windows-1251, но его текст похож на UTF-8:\nимена могут быть "
    "прочитаны неверно. Если файл в UTF-8, укажите это\nв его первой строке: encoding=\"UTF-8\".";

class Encoding : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(dir.path().empty()); }

    std::vector<std::string> Messages() const {
        std::vector<std::string> out;
        for (const auto &e : dialogs.entries())
            out.push_back((e.kind == MsgKind::Error ? "E:" : e.kind == MsgKind::Warning ? "W:" : "?:") + e.text);
        return out;
    }

    ScratchDir dir;
    ScriptedDialogs dialogs;
    ScopedDialogService guard{dialogs};
    CAppCore core{dir / "Plugs"};  // no plug-ins: the files have no devices
};

struct Case {
    std::string what;
    std::string file;
    std::string loaded;  // Describe() after the load; empty: nothing loaded
    std::vector<std::string> messages;
    CfgFileEncoding encoding;  // as read; for a refused file, as before the load
};

// Before each load the configuration's file is taken as UTF-8 with its mark,
// which a refused file leaves as it was.
constexpr CfgFileEncoding kBefore = CfgFileEncoding::Utf8WithBom;

std::vector<Case> Cases() {
    const std::string g = "Котельная", t = "Т1 «вход» №2";
    const std::string ok1251 = Body(Cp1251(g), Cp1251(t)), okUtf8 = Body(g, t), loaded = Loaded(g, t);
    using E = CfgFileEncoding;
    return {
        // windows-1251 as it always was, declared in any letter case or not at all.
        {"windows-1251", Decl("windows-1251") + ok1251, loaded, {}, E::Windows1251},
        {"WINDOWS-1251", Decl("WINDOWS-1251") + ok1251, loaded, {}, E::Windows1251},
        {"no declaration", ok1251, loaded, {}, E::Windows1251},
        {"a declaration without an encoding", "<?xml version=\"1.0\" ?>\n" + ok1251, loaded, {}, E::Windows1251},
        // TinyXML keeps reading a file up to its first NUL only.
        {"windows-1251 padded with NULs",
         Decl("windows-1251") + ok1251 + std::string(8, '\0') + "\xFF\xFE",
         loaded,
         {},
         E::Windows1251},

        // UTF-8 in its spellings, and with the byte order mark.
        {"UTF-8", Decl("UTF-8") + okUtf8, loaded, {}, E::Utf8},
        {"utf-8 in single quotes after blank lines, CR LF line ends",
         "\r\n  \r\n<?xml version='1.0' encoding = 'utf-8'?>\r\n" + okUtf8,
         loaded,
         {},
         E::Utf8},
        {"utf8", Decl("utf8") + okUtf8, loaded, {}, E::Utf8},
        {"UTF-8 with its mark", kBom + Decl("UTF-8") + okUtf8, loaded, {}, E::Utf8WithBom},
        {"the mark and no declaration", kBom + okUtf8, loaded, {}, E::Utf8WithBom},

        // Declarations that are refused, whatever the content.
        {"KOI8-R", Decl("KOI8-R") + okUtf8, "", {Unsupported("KOI8-R")}, kBefore},
        {"cp1251 (only windows-1251 is read)", Decl("cp1251") + ok1251, "", {Unsupported("cp1251")}, kBefore},
        {"UTF-16 (its mark)", "\xFF\xFE<\0?\0x\0m\0l\0"s, "", {Unsupported("UTF-16")}, kBefore},
        {"the UTF-8 mark and windows-1251 declared",
         kBom + Decl("windows-1251") + ok1251,
         "",
         {"E:Файл конфигурации начинается с метки UTF-8, но объявлен в кодировке \"windows-1251\"."},
         kBefore},
        {"a declaration of UTF-8 after a comment",
         "<!-- edited by hand -->\n<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n" + okUtf8,
         "",
         {"E:Кодировка файла конфигурации указана противоречиво: в строке 2 объявлена \"UTF-8\", а файл читается в "
          "кодировке windows-1251."},
         kBefore},

        // Content in another encoding than the declared one.
        {"UTF-8 declared, windows-1251 content", Decl("UTF-8") + ok1251, "", {NotUtf8(6)}, kBefore},
        {"UTF-8 declared, a CR LF ending the declaration, a surrogate's bytes",
         "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n" + Body(g, "T \xED\xA0\x80"),
         "",
         {NotUtf8(7)},
         kBefore},
        {"UTF-8 declared, an overlong form", Decl("UTF-8") + Body(g, "\xC0\xAF"), "", {NotUtf8(7)}, kBefore},
        // Read as it always was, but the operator is told.
        {"windows-1251 declared, UTF-8 content",
         Decl("windows-1251") + okUtf8,
         Loaded(Cp1251ToUtf8(g), Cp1251ToUtf8(t)),
         {kLooksUtf8},
         E::Windows1251},
    };
}

TEST_F(Encoding, EachDeclarationReadsItsOwnContentAndRefusesWhatItCannotRead) {
    const std::string file = dir / "cfg.xml";
    for (const Case &c : Cases()) {
        SCOPED_TRACE(c.what);
        core.SelectLocalTime();
        core.FileEncoding = kBefore;
        core.SetChanged(false);
        dialogs.clear();
        WriteBytes(file, c.file);

        EXPECT_EQ(LoadConfig(core, file), !c.loaded.empty());
        EXPECT_EQ(Describe(core), c.loaded.empty() ? "time L changed 0\n" : c.loaded);
        EXPECT_EQ(Messages(), c.messages);
        EXPECT_EQ(core.FileEncoding, c.encoding);
    }
}

// References name characters in either encoding, those windows-1251 lacks
// included; one that names no character stops the load with its line.
TEST_F(Encoding, CharacterReferencesReadAsTheirCharacters) {
    const std::string group = "&#1050;отельная";  // К
    const std::string tag = "&#x422;&#x31; &#1081;&#x439; &#x4E2D; &#x1F321; &amp;#1081; &#x01;";
    const std::string expectedTag = "Т1 йй 中 🌡 &#1081; \x01";
    const std::string file = dir / "cfg.xml";
    for (const std::string &bytes :
         {Decl("windows-1251") + Body(Cp1251(group), tag), Decl("UTF-8") + Body(group, tag)}) {
        dialogs.clear();
        WriteBytes(file, bytes);
        EXPECT_TRUE(LoadConfig(core, file));
        EXPECT_EQ(Describe(core), Loaded("Котельная", expectedTag));
        EXPECT_TRUE(dialogs.entries().empty());
    }

    const struct {
        std::string reference, shown;
    } bad[] = {
        {"&#0;", "&#0;"},
        {"&#xD800;", "&#xD800;"},
        {"&#x110000;", "&#x110000;"},
        {"&#99999999999999999999;", "&#99999999999999..."},
        {"&#X439;", "&#X439;"},  // TinyXML reads x in lowercase only
        {"&#1081 ", "&#1081 "},  // no ';'
        {"&#;", "&#;"},
    };
    for (const auto &b : bad) {
        SCOPED_TRACE(b.reference);
        dialogs.clear();
        WriteBytes(file, Decl("UTF-8") + Body(group, "T " + b.reference));
        EXPECT_FALSE(LoadConfig(core, file));
        EXPECT_EQ(Messages(), std::vector<std::string>{BadReference(7, b.shown)});
        EXPECT_EQ(Describe(core), "time S changed 0\n");
    }

    // In a comment "&#" is no reference.
    dialogs.clear();
    WriteBytes(file, Decl("UTF-8") + "<!-- &#xZZ; -->\n" + Body(group, "t"));
    EXPECT_TRUE(LoadConfig(core, file));
    EXPECT_TRUE(dialogs.entries().empty());
}

// A name the file's encoding has no form for is reported and nothing is
// written: in windows-1251 a character it lacks, read through a reference;
// in UTF-8 bytes that are no UTF-8 text.
TEST_F(Encoding, ANameWithoutAFormInTheFilesEncodingIsNotWritten) {
    const std::string file = dir / "cfg.xml";
    WriteBytes(file, Decl("windows-1251") + Body("G", "&#x4E2D;"));
    ASSERT_TRUE(LoadConfig(core, file));
    const std::string earlier = ReadBytes(file);
    dialogs.clear();
    EXPECT_FALSE(SaveConfig(core, file));
    EXPECT_EQ(Messages(),
              std::vector<std::string>{"E:Конфигурация не сохранена.\nЭти имена содержат знаки, которых нет в "
                                       "кодировке windows-1251:\n中\nПереименуйте их и сохраните "
                                       "конфигурацию снова."});
    EXPECT_EQ(ReadBytes(file), earlier);

    WriteBytes(file, Decl("UTF-8") + Body("G", "t"));
    ASSERT_TRUE(LoadConfig(core, file));
    core.ConfigTreeModel().back().text = "T\xC3";
    dialogs.clear();
    EXPECT_FALSE(SaveConfig(core, file));
    EXPECT_EQ(Messages(), std::vector<std::string>{"E:Конфигурация не сохранена.\nЭти имена не являются текстом в "
                                                   "кодировке UTF-8:\nT\xC3\nПереименуйте их и сохраните конфигурацию "
                                                   "снова."});
    EXPECT_EQ(ReadBytes(file), Decl("UTF-8") + Body("G", "t"));
}

}  // namespace
