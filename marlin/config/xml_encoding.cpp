// The file is decoded to UTF-8 before TinyXML sees it, and TinyXML parses it
// as UTF-8 whatever the file's encoding: its legacy mode, which the loader
// used before, keeps each byte as it stands but cuts a numeric character
// reference to its lowest byte (&#1081; became '9'), while in UTF-8 mode a
// reference becomes the character's UTF-8 form. TinyXML takes no care of
// references to no character (zero, a surrogate, beyond U+10FFFF: it writes
// a NUL, an invalid sequence or nothing at all), so they are refused before.
#include "xml_encoding.h"

#include <tinyxml.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <iterator>
#include <vector>

#include "cfg_format.h"
#include "cp1251.h"

namespace {

constexpr const char *kBom = "\xEF\xBB\xBF";
constexpr size_t npos = std::string::npos;

const char *const kSupported = "Поддерживаемые кодировки: windows-1251, UTF-8.";

// ---- UTF-8 ----

// The length of the UTF-8 sequence at s[i], or 0 when the bytes there are
// none: a stray continuation byte, a sequence cut short, an overlong form, a
// surrogate, a code point beyond U+10FFFF.
size_t SequenceAt(const std::string &s, size_t i) {
    const auto byte = [&s](size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char lead = byte(i);
    if (lead < 0x80) return 1;
    size_t n = 0;
    unsigned char lo = 0x80, hi = 0xBF;  // the second byte's range
    if (lead >= 0xC2 && lead <= 0xDF) {
        n = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        n = 3;
        if (lead == 0xE0) lo = 0xA0;
        if (lead == 0xED) hi = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        n = 4;
        if (lead == 0xF0) lo = 0x90;
        if (lead == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    if (s.size() - i < n || byte(i + 1) < lo || byte(i + 1) > hi) return 0;
    for (size_t k = 2; k < n; ++k)
        if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
    return n;
}

// The position of the first byte that is not part of valid UTF-8, or npos.
size_t FirstNonUtf8(const std::string &s) {
    for (size_t i = 0; i < s.size();) {
        const size_t n = SequenceAt(s, i);
        if (n == 0) return i;
        i += n;
    }
    return npos;
}

bool HasNonAscii(const std::string &s) {
    return std::any_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

// The line of text position pos is on, from 1.
size_t LineAt(const std::string &text, size_t pos) {
    return 1 + static_cast<size_t>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(pos), '\n'));
}

// ---- the declared encoding ----

enum class Declared { None, Windows1251, Utf8, Other };

Declared Classify(const std::string &name) {
    if (name.empty()) return Declared::None;
    std::string lower = name;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    if (lower == "windows-1251") return Declared::Windows1251;
    // "UTF8" is no registered name, but nothing else is meant by it.
    if (lower == "utf-8" || lower == "utf8") return Declared::Utf8;
    return Declared::Other;
}

bool Agrees(Declared declared, CfgFileEncoding encoding) {
    return declared == Declared::None ||
           (declared == Declared::Windows1251) == (encoding == CfgFileEncoding::Windows1251);
}

// A name as the file has it, fit for a message whatever its bytes.
std::string Shown(const std::string &name) {
    return ShortText(FirstNonUtf8(name) == npos ? name : Cp1251ToUtf8(name), 40);
}

std::string Unsupported(const std::string &name) {
    return "Кодировка файла конфигурации \"" + Shown(name) + "\" не поддерживается.\n" + kSupported;
}

// The encoding the declaration at the start of text names, as TinyXML reads
// it (TinyXML allows blanks before the declaration); empty when there is no
// declaration or it names no encoding.
std::string EncodingDeclaredAtStart(const std::string &text) {
    const size_t start = text.find_first_not_of(" \t\n\r");
    if (start == npos) return {};
    TiXmlDeclaration declaration;
    if (!declaration.Parse(text.c_str() + start, nullptr, TIXML_ENCODING_LEGACY)) return {};
    return declaration.Encoding();
}

// Every declaration of the document, wherever TinyXML found one.
class Declarations : public TiXmlVisitor {
public:
    bool Visit(const TiXmlDeclaration &d) override {
        found.push_back(&d);
        return true;
    }
    std::vector<const TiXmlDeclaration *> found;
};

// ---- numeric character references ----

// Whether the reference at text[pos] ("&#...") is well formed and names a
// character: decimal, or hexadecimal after a lowercase x as TinyXML reads
// them, ended by ';', from U+0001 to U+10FFFF without the surrogates. The
// control characters are taken: TinyXML writes a name's as references.
bool GoodReference(const std::string &text, size_t pos) {
    size_t p = pos + 2;
    const bool hex = p < text.size() && text[p] == 'x';
    if (hex) ++p;
    const size_t digits = p;
    unsigned long code = 0;
    for (; p < text.size(); ++p) {
        const char c = text[p];
        int d = -1;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (hex && c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (hex && c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        if (d < 0) break;
        code = std::min(code * (hex ? 16 : 10) + static_cast<unsigned long>(d), 0x110000UL);
    }
    if (p == digits || p >= text.size() || text[p] != ';') return false;
    return code >= 1 && code <= 0x10FFFF && !(code >= 0xD800 && code <= 0xDFFF);
}

// The position of the first numeric character reference that GoodReference
// refuses, outside comments and CDATA sections, where "&#" is no reference;
// npos when there is none.
size_t FirstBadReference(const std::string &text) {
    for (size_t p = 0; (p = text.find_first_of("<&", p)) != npos;) {
        const char *close = nullptr;
        if (text.compare(p, 4, "<!--") == 0)
            close = "-->";
        else if (text.compare(p, 9, "<![CDATA[") == 0)
            close = "]]>";
        if (close) {
            p = text.find(close, p + 1);
            if (p == npos) break;
        } else if (text.compare(p, 2, "&#") == 0 && !GoodReference(text, p)) {
            return p;
        }
        ++p;
    }
    return npos;
}

// ---- the file ----

// Cp1251ToUtf8 at a table's speed, for a whole file: iconv takes about as
// long as the rest of a load. The upper half's forms come from
// Cp1251ToUtf8 itself, once.
std::string Windows1251ToUtf8(const std::string &text) {
    static const std::array<std::string, 128> upper = [] {
        std::array<std::string, 128> forms;
        for (size_t b = 0; b < forms.size(); ++b) forms[b] = Cp1251ToUtf8(std::string(1, static_cast<char>(0x80 + b)));
        return forms;
    }();
    std::string out;
    out.reserve(text.size() + text.size() / 4);
    for (const char c : text) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x80)
            out += c;
        else
            out += upper[b - 0x80];
    }
    return out;
}

bool ReadBytes(const std::string &path, std::string &bytes) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return false;
    bytes.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    return !f.bad();
}

// The text up to its first NUL, every CR LF and every lone CR made LF, as
// TinyXML's LoadFile hands it to its parser.
std::string AsTinyXmlLoadsIt(const std::string &bytes) {
    std::string text;
    text.reserve(bytes.size());
    for (size_t i = 0; i < bytes.size() && bytes[i] != '\0'; ++i) {
        if (bytes[i] != '\r') {
            text += bytes[i];
            continue;
        }
        text += '\n';
        if (i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
    }
    return text;
}

// Decides the encoding from the byte order mark and the declaration at the
// start, and makes text UTF-8. False when the text is refused.
bool Decode(std::string &text, XmlFileRead &read) {
    if (text.compare(0, 2, "\xFF\xFE") == 0 || text.compare(0, 2, "\xFE\xFF") == 0) {
        read.refusal = Unsupported("UTF-16");
        return false;
    }
    const bool bom = text.compare(0, 3, kBom) == 0;
    if (bom) text.erase(0, 3);
    const std::string name = EncodingDeclaredAtStart(text);
    const Declared declared = Classify(name);
    if (declared == Declared::Other) {
        read.refusal = Unsupported(name);
        return false;
    }
    if (bom && declared == Declared::Windows1251) {
        read.refusal = "Файл конфигурации начинается с метки UTF-8, но объявлен в кодировке \"" + name + "\".";
        return false;
    }
    if (bom)
        read.encoding = CfgFileEncoding::Utf8WithBom;
    else if (declared == Declared::Utf8)
        read.encoding = CfgFileEncoding::Utf8;

    if (read.encoding == CfgFileEncoding::Windows1251) {
        // A file written as UTF-8 and declared otherwise (or not at all) is
        // read as it always was, but the operator learns why its names look
        // wrong: windows-1251 text with letters in it is next to never valid
        // UTF-8.
        if (HasNonAscii(text) && FirstNonUtf8(text) == npos)
            read.warning = "Файл конфигурации прочитан в кодировке windows-1251, но его текст похож на UTF-8:\n"
                           "имена могут быть прочитаны неверно. Если файл в UTF-8, укажите это\n"
                           "в его первой строке: encoding=\"UTF-8\".";
        text = Windows1251ToUtf8(text);
        return true;
    }
    if (const size_t bad = FirstNonUtf8(text); bad != npos) {
        read.refusal = "Файл конфигурации в кодировке UTF-8 содержит в строке " + std::to_string(LineAt(text, bad)) +
                       " байты, недопустимые в UTF-8.\n"
                       "Если файл в windows-1251, укажите это в его первой строке: encoding=\"windows-1251\".";
        return false;
    }
    return true;
}

}  // namespace

bool ReadXmlFile(const std::string &path, TiXmlDocument &doc, XmlFileRead &read) {
    read = XmlFileRead{};
    std::string text;
    if (!ReadBytes(path, text)) return false;
    text = AsTinyXmlLoadsIt(text);
    if (!Decode(text, read)) return false;
    if (const size_t bad = FirstBadReference(text); bad != npos) {
        // Shown up to its ';', or to where it breaks off.
        const size_t end = text.find_first_of(";\n<\"'", bad + 2);
        const size_t length = end == npos ? npos : end - bad + (text[end] == ';' ? 1 : 0);
        read.refusal =
            "Файл конфигурации содержит в строке " + std::to_string(LineAt(text, bad)) +
            " ссылку на знак, которого нет: " + ShortText(text.substr(bad, std::min(length, size_t{64})), 16) + ".";
        return false;
    }

    doc.Parse(text.c_str(), nullptr, TIXML_ENCODING_UTF8);
    if (doc.Error()) return false;

    // A declaration past the start (TinyXML takes one anywhere) must not
    // name another encoding than the one the file was read in.
    Declarations declarations;
    doc.Accept(&declarations);
    for (const TiXmlDeclaration *d : declarations.found) {
        const Declared declared = Classify(d->Encoding());
        if (declared == Declared::Other) {
            read.refusal = Unsupported(d->Encoding());
            return false;
        }
        if (!Agrees(declared, read.encoding)) {
            read.refusal = "Кодировка файла конфигурации указана противоречиво: в строке " + std::to_string(d->Row()) +
                           " объявлена \"" + Shown(d->Encoding()) + "\", а файл читается в кодировке " +
                           DeclaredEncoding(read.encoding) + ".";
            return false;
        }
    }
    return true;
}

bool TextForFile(CfgFileEncoding encoding, const std::string &utf8, std::string &out) {
    if (encoding == CfgFileEncoding::Windows1251) return Utf8ToCp1251(utf8, out);
    if (FirstNonUtf8(utf8) != npos) return false;
    out = utf8;
    return true;
}

const char *DeclaredEncoding(CfgFileEncoding encoding) {
    return encoding == CfgFileEncoding::Windows1251 ? cfgfmt::kEncoding : cfgfmt::kEncodingUtf8;
}

std::string FilePreamble(CfgFileEncoding encoding) { return encoding == CfgFileEncoding::Utf8WithBom ? kBom : ""; }

std::string NoFormText(CfgFileEncoding encoding) {
    if (encoding == CfgFileEncoding::Windows1251)
        return "Эти имена содержат знаки, которых нет в кодировке windows-1251:\n";
    return "Эти имена не являются текстом в кодировке UTF-8:\n";
}

std::string ShortText(const std::string &utf8, size_t maxChars) {
    size_t end = 0;
    for (size_t chars = 0; end < utf8.size() && chars < maxChars; ++chars) {
        ++end;
        while (end < utf8.size() && (static_cast<unsigned char>(utf8[end]) & 0xC0) == 0x80) ++end;
    }
    return end < utf8.size() ? utf8.substr(0, end) + "..." : utf8;
}
