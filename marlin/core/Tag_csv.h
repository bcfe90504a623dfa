// The configuration's tags as a CSV table, for editing many tags at once in a
// spreadsheet, and the table read back into the configuration.
//
// The table is UTF-8 text (a byte order mark is accepted on reading), quoted
// as RFC 4180 has it, lines ended by CR LF, with a header row and then one
// row per tag in group and tag order:
//
//     Группа,Тег,Порт,Адрес,Сигнал
//     Котельная,Температура,COM1,2,0_IN1
//     Котельная,Резерв,,,
//
// Порт is the port's COM number ("COM1", or "1" on reading), Адрес the bus
// address of the device on it, Сигнал the name of the device's signal as the
// driver gives it. A tag without a source has the three empty. A field is
// quoted when it holds the separator, a quote, a line break or leading or
// trailing blanks; a quote inside is doubled. On reading, the separator is
// the one the header row uses, comma or semicolon (a spreadsheet set up for
// Russian saves with semicolons).
//
// Reading checks every row before it changes anything, and a file with any
// bad row changes nothing: each bad row is named with its line number and
// why. What an import does with a good file:
// - a row's group is the first group of that name; a group that does not
//   exist is created, after the existing ones, in the order the rows name
//   them;
// - a tag whose full name (group, a point, tag name) is in the configuration
//   already is left out, and named in the report: the tag in the
//   configuration stays as it is; every other row becomes a new tag, last in
//   its group, bound to its signal (when it has a source) and named as the
//   row says;
// - the same full name twice in the file, or more tags with a source than
//   the OPC server holds, make the file bad.
// The tags are added through the configuration editor, so the tree model and
// the changed flag follow, and only in configuration mode.
#pragma once

#include <string>
#include <vector>

#include "App_core.h"
#include "Config_editor.h"

// ---- CSV as RFC 4180 has it ----

// One record of a CSV text: the line its first field starts on (from 1) and
// its fields.
struct CsvRecord {
    int line = 0;
    std::vector<std::string> fields;
};

struct CsvProblem {
    int line = 0;
    std::string reason;  // for the operator
};

struct CsvText {
    std::vector<CsvRecord> records;  // blank lines left out
    // Records that could not be read (a stray or unclosed quote); reading
    // went on at the next line.
    std::vector<CsvProblem> problems;
};

// Splits UTF-8 text into records. Line breaks are CR LF or LF; inside a
// quoted field a CR LF is kept as LF.
CsvText ParseCsv(const std::string &text, char separator);  // [any]
// The field as it goes into a record: quoted when it must be.
std::string CsvField(const std::string &field, char separator);  // [any]

// ---- the tags' table ----

// The header row's names, in column order.
inline constexpr const char *kTagCsvColumns[] = {"Группа", "Тег", "Порт", "Адрес", "Сигнал"};

// The table of every tag of the configuration. A tag whose source no longer
// resolves (it cannot happen through the editor) is written without one.
std::string ExportTagsCsv(const CAppCore &core);  // [ui]

struct TagCsvImport {
    enum class Status {
        Imported,  // the good rows are in the configuration (maybe none)
        Refused,   // not in configuration mode: the operator has been told
        Invalid,   // bad rows: problems names them; nothing changed
    };
    Status status = Status::Invalid;
    std::vector<CsvProblem> problems;    // Invalid: every bad row, in line order
    int linkedAdded = 0;                 // tags added with a source
    int unlinkedAdded = 0;               // tags added without one
    std::vector<std::string> newGroups;  // groups created, in order
    std::vector<std::string> skipped;    // full names already in the configuration
};

// Reads the table and adds its tags through editor, which works on core.
TagCsvImport ImportTagsCsv(CAppCore &core, ConfigEditor &editor, const std::string &text);  // [ui]

// What the operator is told of an import: for Invalid the bad rows (a long
// list cut), otherwise what was added, which groups were created and which
// tags were left out. Empty for Refused.
std::string TagCsvReport(const TagCsvImport &result);  // [any]
