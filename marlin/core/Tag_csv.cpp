/*
 * Reads a tag table (group, tag, port, address, signal) from CSV text and adds its tags to the
 * configuration through the config editor, but only when the whole file has no problem; it also
 * writes the configuration's tags as such a table and turns an import's result into text for the
 * operator. ImportTagsCsv drops a UTF-8 byte order mark and refuses the file if any line is not
 * UTF-8. It then takes the separator from the first line and parses the text with CsvReader into
 * records that carry their starting line. Next it checks the header and checks each row with
 * CheckRow against the ports, devices and signals, collecting every problem by line. The editor is
 * called only after all of these checks pass.
 */
#include "Tag_csv.h"

#include <QString>
#include <QStringDecoder>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <iterator>
#include <map>
#include <optional>
#include <set>

namespace {

// Every row, the header included, must have exactly this many fields.
constexpr size_t kColumns = std::size(kTagCsvColumns);
// The longest list of rows or tags a report shows.
constexpr size_t kListed = 20;
// The UTF-8 byte order mark; it is dropped from the front of an imported file.
const char *const kBom = "\xEF\xBB\xBF";

std::string Quoted(const std::string &s) { return "«" + s + "»"; }

// ---- reading records ----

class CsvReader {
public:
    // Keeps a reference to the text, so the text must outlive the reader; ParseCsv uses the reader
    // within one expression.
    CsvReader(const std::string &text, char sep) : t_(text), sep_(sep) {}

    CsvText Read() {
        CsvText out;
        while (pos_ < t_.size()) {
            CsvRecord rec;
            rec.line = line_;
            std::string reason;
            int faultLine = line_;
            if (ReadRecord(rec.fields, reason, faultLine)) {
                if (!(rec.fields.size() == 1 && rec.fields[0].empty())) out.records.push_back(std::move(rec));
            } else {
                out.problems.push_back({faultLine, reason});
                // Skips from where the fault was found. After an unclosed quote nothing is left,
                // and after a multi-line quoted field the lines it spanned are not read again.
                SkipLine();
            }
        }
        return out;
    }

private:
    // A line end is LF or CRLF; a lone CR is ordinary data.
    bool AtLineEnd() const {
        return pos_ < t_.size() &&
               (t_[pos_] == '\n' || (t_[pos_] == '\r' && pos_ + 1 < t_.size() && t_[pos_ + 1] == '\n'));
    }
    // Only called where AtLineEnd holds, so CRLF advances by two and LF by one.
    void EatLineEnd() {
        pos_ += t_[pos_] == '\r' ? 2 : 1;
        ++line_;
    }
    // Moves just past the next LF and counts it; without one, it stops at the end of the text.
    void SkipLine() {
        while (pos_ < t_.size() && t_[pos_] != '\n') ++pos_;
        if (pos_ < t_.size()) {
            ++pos_;
            ++line_;
        }
    }

    // One record from pos_ up to and including its line end. False at a
    // quoting fault, with its line; pos_ is then on the faulty line.
    bool ReadRecord(std::vector<std::string> &fields, std::string &reason, int &faultLine) {
        for (;;) {
            std::string field;
            if (pos_ < t_.size() && t_[pos_] == '"') {
                // An unclosed quote is reported at the line where it opened, not at the file's
                // last line.
                const int opened = line_;
                ++pos_;
                for (;;) {
                    if (pos_ >= t_.size()) {
                        faultLine = opened;
                        reason = "кавычка, открытая в этой строке, не закрыта до конца файла";
                        return false;
                    }
                    const char c = t_[pos_];
                    if (c == '"') {
                        // A doubled quote inside a quoted field stands for one literal quote.
                        if (pos_ + 1 < t_.size() && t_[pos_ + 1] == '"') {
                            field += '"';
                            pos_ += 2;
                            continue;
                        }
                        ++pos_;
                        break;
                    }
                    // A line end inside quotes becomes '\n' in the field, whether it was LF or
                    // CRLF, and still counts as a line, so later records keep their true line
                    // numbers.
                    if (AtLineEnd()) {
                        EatLineEnd();
                        field += '\n';
                        continue;
                    }
                    field += c;
                    ++pos_;
                }
                // Only a separator, a line end or the end of the text may follow the closing
                // quote; "ab"c is a fault.
                if (pos_ < t_.size() && t_[pos_] != sep_ && !AtLineEnd()) {
                    faultLine = line_;
                    reason = "после закрывающей кавычки поля должен идти разделитель";
                    return false;
                }
            } else {
                // An unquoted field runs to the separator or line end, with its spaces kept.
                while (pos_ < t_.size() && t_[pos_] != sep_ && !AtLineEnd()) {
                    // For example, ab"c is refused.
                    if (t_[pos_] == '"') {
                        faultLine = line_;
                        reason = "кавычка внутри поля, которое не взято в кавычки (кавычку в поле удваивают, "
                                 "а поле берут в кавычки)";
                        return false;
                    }
                    field += t_[pos_++];
                }
            }
            fields.push_back(std::move(field));
            // Text that ends without a line end ends the record there. For example, "a," gives the
            // fields "a" and "", because the loop reads one more empty field after the separator.
            if (pos_ >= t_.size()) return true;
            if (t_[pos_] == sep_) {
                ++pos_;
                continue;
            }
            // The field stopped at a line end, since the separator and the end of the text were
            // handled above.
            EatLineEnd();
            return true;
        }
    }

    const std::string &t_;
    const char sep_;
    size_t pos_ = 0;
    int line_ = 1;
};

// ---- the rows' sources ----

std::string Trimmed(const std::string &s) {
    // Only spaces and tabs are trimmed; a field of blanks alone becomes empty.
    const size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return {};
    return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

std::optional<long> Number(const std::string &s) {
    long v = 0;
    const char *end = s.data() + s.size();
    // The whole string must be a decimal number with an optional leading minus sign; a plus sign,
    // blanks, or a value too large for long give nullopt.
    const auto [p, ec] = std::from_chars(s.data(), end, v);
    if (s.empty() || ec != std::errc() || p != end) return std::nullopt;
    return v;
}

// "COM3", "com3" or "3": the COM number, 1 to 255.
std::optional<long> ComNumber(const std::string &field) {
    std::string s = Trimmed(field);
    // "COM" is stripped, in any letter case, only when something follows it. For example, "com12"
    // becomes 12, while "COM" alone and "COM0" are refused.
    if (s.size() > 3 && QString::fromStdString(s.substr(0, 3)).compare("COM", Qt::CaseInsensitive) == 0)
        s = s.substr(3);
    const auto n = Number(s);
    if (!n || *n < 1 || *n > 255) return std::nullopt;
    return n;
}

bool SameHeader(const std::string &field, const char *name) {
    // Header names are trimmed and compared without regard to letter case, using QString's
    // comparison rather than byte by byte.
    return QString::fromStdString(Trimmed(field)).compare(QString::fromUtf8(name), Qt::CaseInsensitive) == 0;
}

// The separator of the table: the one its first line uses.
char SeparatorOf(const std::string &text) {
    // Looks at the text up to the first LF, or all of it when there is none. Semicolons win only
    // when there are more of them than commas, so a tie, or neither, gives ','. For example, a
    // header with 4 semicolons and 0 commas gives ';'.
    const std::string first = text.substr(0, text.find('\n'));
    size_t commas = 0, semicolons = 0;
    for (char c : first) {
        commas += c == ',';
        semicolons += c == ';';
    }
    return semicolons > commas ? ';' : ',';
}

// The lines (from 1) that are not UTF-8.
std::vector<int> NonUtf8Lines(const std::string &text) {
    std::vector<int> lines;
    size_t start = 0;
    // Decodes each LF-separated line with a fresh decoder, so an error is reported against its own
    // line. The loop condition start <= size also checks the empty piece after a final LF.
    for (int line = 1; start <= text.size(); ++line) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        QStringDecoder decoder(QStringDecoder::Utf8);
        const QString decoded =
            decoder.decode(QByteArrayView(text.data() + start, static_cast<qsizetype>(end - start)));
        (void)decoded;
        if (decoder.hasError()) lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

// A good row, resolved to its group and source.
struct Row {
    int line;
    std::string group;
    std::string tag;
    bool linked = false;
    // Indexes into Ports(), into that port's vCDivObj and into the device's pSigInfo; each is -1
    // while the row has no source.
    int port = -1, dev = -1, sig = -1;
};

// The key used for duplicates within the file and for matching each existing tag's FullName.
std::string FullName(const std::string &group, const std::string &tag) { return group + "." + tag; }

// Checks one row; the problem's reason when it is bad.
std::string CheckRow(const CAppCore &core, const CsvRecord &rec, Row &row) {
    if (rec.fields.size() != kColumns)
        return "полей " + std::to_string(rec.fields.size()) + ", а должно быть " + std::to_string(kColumns) +
               " (группа, тег, порт, адрес, сигнал)";
    row.line = rec.line;
    row.group = rec.fields[0];
    row.tag = rec.fields[1];
    // Group and tag names are stored untrimmed, but each must hold at least one character that is
    // not a blank.
    if (Trimmed(row.group).empty()) return "пустое имя группы";
    if (Trimmed(row.tag).empty()) return "пустое имя тега";
    const std::string portText = Trimmed(rec.fields[2]);
    const std::string addrText = Trimmed(rec.fields[3]);
    // The signal name is not trimmed and must match a device's signal name exactly as written.
    const std::string &sigText = rec.fields[4];
    // Port, address and signal all empty: the row is accepted as a tag without a source.
    if (portText.empty() && addrText.empty() && sigText.empty()) return {};  // a tag without a source
    if (portText.empty() || addrText.empty() || sigText.empty())
        return "источник указан не полностью: нужны порт, адрес и сигнал (или ни одного из них для тега без "
               "источника)";

    const auto com = ComNumber(portText);
    if (!com) return "неверный номер порта " + Quoted(portText) + " (нужно COM1 … COM255)";
    const auto addr = Number(addrText);
    if (!addr || *addr < 0 || *addr > 255) return "неверный адрес устройства " + Quoted(addrText) + " (нужно 0 … 255)";
    const std::string port = "COM" + std::to_string(*com);
    const CAppCore::PortList &ports = core.Ports();
    // Takes the first configured port whose COM number matches.
    for (size_t p = 0; p < ports.size() && row.port < 0; ++p)
        if (ports[p]->pMaster->COM_Num == *com) row.port = static_cast<int>(p);
    if (row.port < 0) return "в конфигурации нет порта " + port;
    const auto &devices = ports[static_cast<size_t>(row.port)]->vCDivObj;
    int found = 0;
    for (size_t d = 0; d < devices.size(); ++d)
        if (devices[d]->Link.ModAddr == *addr && found++ == 0) row.dev = static_cast<int>(d);
    if (found == 0) return "на порту " + port + " нет устройства с адресом " + std::to_string(*addr);
    if (found > 1)
        return "на порту " + port + " устройств с адресом " + std::to_string(*addr) + " несколько (" +
               std::to_string(found) + "): какое из них, не ясно";
    const CDivObj &dev = *devices[static_cast<size_t>(row.dev)];
    // Bounded by both SigCount, where a negative count is treated as 0, and the entries present.
    // For example, SigCount 10 with 8 entries gives 8.
    const size_t sigCount = std::min(static_cast<size_t>(std::max(dev.SigCount, 0)), dev.pSigInfo.size());
    for (size_t s = 0; s < sigCount && row.sig < 0; ++s) {
        const sTagInfo_dll &info = dev.pSigInfo[s];
        // TagName is a fixed array that may have no terminator, hence strnlen; the first exact
        // match wins.
        if (sigText == std::string(info.TagName, strnlen(info.TagName, sizeof info.TagName)))
            row.sig = static_cast<int>(s);
    }
    if (row.sig < 0) return "у устройства " + dev.Name + " на порту " + port + " нет сигнала " + Quoted(sigText);
    row.linked = true;
    return {};
}

// Lists at most kListed items and then counts the rest; for example, 25 lines give 20 lines and
// then "... и ещё 5".
std::string Listed(const std::vector<std::string> &lines) {
    std::string text;
    for (size_t i = 0; i < lines.size() && i < kListed; ++i) text += lines[i] + "\n";
    if (lines.size() > kListed) text += "... и ещё " + std::to_string(lines.size() - kListed) + "\n";
    return text;
}

}  // namespace

CsvText ParseCsv(const std::string &text, char separator) { return CsvReader(text, separator).Read(); }

std::string CsvField(const std::string &field, char separator) {
    const bool blankEdge = !field.empty() && (field.front() == ' ' || field.back() == ' ' || field.front() == '\t' ||
                                              field.back() == '\t');
    // A field is quoted when it starts or ends with a blank or a tab, or when it holds the
    // separator, a quote, LF or CR; an empty field is written as nothing.
    if (!blankEdge && field.find_first_of(std::string{separator, '"', '\n', '\r'}) == std::string::npos) return field;
    std::string out = "\"";
    for (char c : field) {
        // Doubles each quote, so a"b is written as "a""b".
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

// Writes the header, then one comma-separated CRLF row per tag in group order. The source columns
// are filled only when the tag is linked and its port, device and signal indexes are all in range;
// otherwise they are left empty, and such a row reads back as a tag without a source.
std::string ExportTagsCsv(const CAppCore &core) {
    const char sep = ',';
    std::string out;
    for (size_t i = 0; i < kColumns; ++i) out += (i ? "," : "") + std::string(kTagCsvColumns[i]);
    out += "\r\n";
    const CAppCore::PortList &ports = core.Ports();
    for (const auto &g : core.Groups())
        for (const auto &t : g->vOPC_Tags) {
            std::string port, addr, sig;
            if (t->Linked && t->PortIdx >= 0 && static_cast<size_t>(t->PortIdx) < ports.size()) {
                const CCOM_Obj &p = *ports[static_cast<size_t>(t->PortIdx)];
                if (t->DevIdx >= 0 && static_cast<size_t>(t->DevIdx) < p.vCDivObj.size()) {
                    const CDivObj &d = *p.vCDivObj[static_cast<size_t>(t->DevIdx)];
                    if (t->SigIdx >= 0 && t->SigIdx < d.SigCount &&
                        static_cast<size_t>(t->SigIdx) < d.pSigInfo.size()) {
                        const sTagInfo_dll &info = d.pSigInfo[static_cast<size_t>(t->SigIdx)];
                        port = "COM" + std::to_string(p.pMaster->COM_Num);
                        addr = std::to_string(d.Link.ModAddr);
                        sig.assign(info.TagName, strnlen(info.TagName, sizeof info.TagName));
                    }
                }
            }
            out += CsvField(g->Name, sep) + sep + CsvField(t->Name, sep) + sep + CsvField(port, sep) + sep +
                   CsvField(addr, sep) + sep + CsvField(sig, sep) + "\r\n";
        }
    return out;
}

TagCsvImport ImportTagsCsv(CAppCore &core, ConfigEditor &editor, const std::string &file) {
    TagCsvImport result;
    // A configuration that cannot be edited gives Refused with no problems, and TagCsvReport gives
    // empty text for it.
    if (!editor.Editable()) {
        result.status = TagCsvImport::Status::Refused;
        return result;
    }
    // Invalid until the very end, so every early return reports the file as bad.
    result.status = TagCsvImport::Status::Invalid;
    const std::string text = file.compare(0, 3, kBom) == 0 ? file.substr(3) : file;
    const std::vector<int> badText = NonUtf8Lines(text);
    // Non-UTF-8 lines stop the import before parsing, and only they are reported.
    if (!badText.empty()) {
        for (int line : badText) result.problems.push_back({line, "текст не в кодировке UTF-8"});
        return result;
    }

    const CsvText csv = ParseCsv(text, SeparatorOf(text));
    // Every problem, of reading and of the rows, in line order.
    std::map<int, std::string> problems;
    // Keyed by line, so problems come out in line order, one per line; a later emplace on a line
    // that already has a problem is ignored.
    for (const CsvProblem &p : csv.problems) problems.emplace(p.line, p.reason);
    size_t first = 0;
    if (csv.records.empty() || csv.records[0].line != 1) {
        if (!problems.count(1))
            problems.emplace(1, "нет строки заголовка: первая строка должна быть «Группа,Тег,Порт,Адрес,Сигнал»");
    } else {
        const CsvRecord &head = csv.records[0];
        bool same = head.fields.size() == kColumns;
        for (size_t i = 0; same && i < kColumns; ++i) same = SameHeader(head.fields[i], kTagCsvColumns[i]);
        if (!same)
            problems.emplace(1, "первая строка не заголовок «Группа,Тег,Порт,Адрес,Сигнал»: это не таблица тегов");
        // A wrong header is still skipped as a row, so its fields do not also show up as row
        // problems.
        first = 1;
    }

    // Full names of the tags already configured, and the number of linked tags, which is where the
    // limit count starts.
    std::set<std::string> existing;
    size_t linkedNow = 0;
    for (const auto &g : core.Groups())
        for (const auto &t : g->vOPC_Tags) {
            existing.insert(t->FullName);
            linkedNow += t->Linked ? 1 : 0;
        }
    std::vector<Row> rows;
    std::map<std::string, int> inFile;  // full name -> its line
    bool overLimit = false;
    for (size_t i = first; i < csv.records.size(); ++i) {
        const CsvRecord &rec = csv.records[i];
        Row row;
        std::string reason = CheckRow(core, rec, row);
        if (reason.empty()) {
            const std::string full = FullName(row.group, row.tag);
            const auto [at, fresh] = inFile.emplace(full, rec.line);
            // A duplicate is reported at its later line and names the line where the tag first
            // appeared.
            if (!fresh) reason = "тег " + Quoted(full) + " уже есть в строке " + std::to_string(at->second);
        }
        if (!reason.empty()) {
            problems.emplace(rec.line, reason);
            continue;
        }
        // Tags that already exist are left unchanged and do not count toward the limit.
        if (existing.count(FullName(row.group, row.tag))) {
            result.skipped.push_back(FullName(row.group, row.tag));
            continue;
        }
        // linkedNow counts the linked tags already present plus the new linked rows. Only the
        // first row that takes it past TagPublisher::kMaxTags is reported.
        if (row.linked && ++linkedNow > TagPublisher::kMaxTags && !overLimit) {
            overLimit = true;
            problems.emplace(rec.line, "с этой строки тегов с источником больше, чем обслуживает OPC-сервер (" +
                                           std::to_string(TagPublisher::kMaxTags) + ")");
        }
        rows.push_back(std::move(row));
    }
    // Any problem means nothing is added; the skipped list is cleared so the report shows only the
    // problems.
    if (!problems.empty()) {
        for (auto &[line, reason] : problems) result.problems.push_back({line, reason});
        result.skipped.clear();
        return result;
    }

    // Every row is good: the tags go in, through the editor.
    for (const Row &row : rows) {
        // Groups are looked up by exact name for each row, because earlier rows may have added
        // groups.
        CAppCore::GroupList &groups = core.Groups();
        int gi = -1;
        for (size_t g = 0; g < groups.size() && gi < 0; ++g)
            if (groups[g]->Name == row.group) gi = static_cast<int>(g);
        if (gi < 0) {
            editor.AddGroup();
            // Takes the group that AddGroup made as the last in the list, then renames it to the
            // row's group.
            gi = static_cast<int>(groups.size()) - 1;
            editor.Rename(PositionOf(core.ConfigTreeModel(), {NodeKind::Group, gi, -1}), row.group);
            result.newGroups.push_back(row.group);
        }
        const NodeRef group{NodeKind::Group, gi, -1};
        // When a tag cannot be added, the import stops there; the rows already added stay, and the
        // status is still Imported.
        if (!editor.AddTag(group).done()) break;
        // The new tag is the last one in its group.
        const NodeRef tag{NodeKind::Tag, gi, static_cast<int>(groups[static_cast<size_t>(gi)]->vOPC_Tags.size()) - 1};
        // Links the tag to the port, device and signal indexes that CheckRow found.
        if (row.linked) editor.LinkTag(tag, row.port, row.dev, row.sig);
        editor.Rename(PositionOf(core.ConfigTreeModel(), tag), row.tag);
        ++(row.linked ? result.linkedAdded : result.unlinkedAdded);
    }
    result.status = TagCsvImport::Status::Imported;
    return result;
}

// Refused gives no text. Invalid lists up to kListed problems with their lines. Imported gives the
// counts, the new groups and the tags that were skipped.
std::string TagCsvReport(const TagCsvImport &r) {
    switch (r.status) {
    case TagCsvImport::Status::Refused: return {};
    case TagCsvImport::Status::Invalid: {
        std::vector<std::string> lines;
        for (const CsvProblem &p : r.problems) lines.push_back("строка " + std::to_string(p.line) + ": " + p.reason);
        return "Теги не импортированы: в файле есть ошибки, конфигурация не изменена.\n"
               "Исправьте строки и повторите импорт.\n\n" +
               Listed(lines);
    }
    case TagCsvImport::Status::Imported: break;
    }
    const int added = r.linkedAdded + r.unlinkedAdded;
    std::string text = "Импортировано тегов: " + std::to_string(added);
    // The split between tags with and without a source is shown only when some were added.
    if (added > 0)
        text += " (с источником: " + std::to_string(r.linkedAdded) +
                ", без источника: " + std::to_string(r.unlinkedAdded) + ")";
    text += ".\n";
    if (!r.newGroups.empty()) text += "\nСозданы группы:\n" + Listed(r.newGroups);
    if (!r.skipped.empty())
        text += "\nНе импортированы теги, которые уже есть в конфигурации (" + std::to_string(r.skipped.size()) +
                "); они остались без изменений:\n" + Listed(r.skipped);
    return text;
}
