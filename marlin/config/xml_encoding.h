// The configuration file's encoding. The XML declaration names it:
// windows-1251, the file's own since the first version, or UTF-8. The loader
// reads the file in it, so that every text of the document is UTF-8 in
// memory, and a save writes the encoding the file was read in.
#pragma once

#include <string>

#include "App_core.h"

class TiXmlDocument;

// What reading a configuration file came to, beside its document.
struct XmlFileRead {
    CfgFileEncoding encoding = CfgFileEncoding::Windows1251;
    // The operator's text when the file's text was refused: an encoding other
    // than windows-1251 and UTF-8, encodings that contradict each other, bytes
    // that are not UTF-8 in a UTF-8 file, a character reference that names no
    // character. Empty otherwise.
    std::string refusal;
    // The operator's text on a file that was read but whose names are likely
    // wrong: declared windows-1251 (or not declared) while its text reads as
    // UTF-8. Empty otherwise.
    std::string warning;
};

// [any] Reads the file at path into doc, every text in UTF-8, in the encoding
// its declaration names: windows-1251 as windows-1251, and so a file without
// a declaration or without an encoding in it; UTF-8 (any letter case, "UTF8"
// too), or a UTF-8 byte order mark, as UTF-8, which must be valid. Numeric
// character references (&#1081; &#x439;) become their characters, whatever
// the file's encoding. Like TinyXML's own file reading, the text ends at its
// first NUL and its line ends become LF. False when the file cannot be read
// or is no well-formed XML (read.refusal empty), or when its text was refused
// (read.refusal says why); doc must not be used then.
bool ReadXmlFile(const std::string &path, TiXmlDocument &doc, XmlFileRead &read);

// [any] The form of a UTF-8 text in a file of the encoding, into out. False
// when it has none: a character windows-1251 lacks, or the text is not valid
// UTF-8; out must not be used then.
bool TextForFile(CfgFileEncoding encoding, const std::string &utf8, std::string &out);

// [any] The encoding name the declaration of such a file carries.
const char *DeclaredEncoding(CfgFileEncoding encoding);

// [any] What such a file holds before its document: the byte order mark, or nothing.
std::string FilePreamble(CfgFileEncoding encoding);

// [any] The operator's line that heads the names a save found without a form
// in the encoding.
std::string NoFormText(CfgFileEncoding encoding);

// [any] A UTF-8 text cut to at most maxChars characters for a message, "..."
// appended when it was cut.
std::string ShortText(const std::string &utf8, size_t maxChars);
