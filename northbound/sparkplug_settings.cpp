/*
 * Reads the edge node's settings text line by line into a fresh Settings, checking each key's
 * value and refusing the whole text at the first bad line with an error that names the line's
 * number and trimmed text. After the loop it checks the rules that span keys (at least one broker,
 * cert and key given together, period mode needing a period) and fills in the node and client id
 * defaults. ReadSettings loads a file and tells a missing file apart from one that is unreadable
 * or refused. Selected and DeadbandOf answer per-tag questions from the parsed result.
 */
#include "sparkplug_settings.h"

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace sparkplug {

namespace {

// Strips spaces, tabs and CRs from both ends, so lines of a CRLF file parse like LF ones; a line
// of only such characters gives an empty string.
std::string Trim(const std::string &s) {
    const size_t b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos) return {};
    const size_t e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

// Accepts only when strtod consumed the whole string, raised no range error and gave a finite
// number: "0.5" passes, while "0.5x", "1e999", "inf" and "nan" fail. errno is cleared first
// because strtod only sets it on error.
bool Number(const std::string &v, double &out) {
    if (v.empty()) return false;
    char *end = nullptr;
    errno = 0;
    out = std::strtod(v.c_str(), &end);
    return errno == 0 && *end == 0 && std::isfinite(out);
}

// Digits only, so no sign, spaces or hex. At most 12 digits, so strtoull cannot overflow 64 bits.
// Example: "86401" with hi 86400 fails the range test, and "0" with lo 1 fails too.
bool Unsigned(const std::string &v, uint64_t lo, uint64_t hi, uint64_t &out) {
    if (v.empty() || v.find_first_not_of("0123456789") != std::string::npos || v.size() > 12) return false;
    out = std::strtoull(v.c_str(), nullptr, 10);
    return out >= lo && out <= hi;
}

// Sparkplug ids are topic levels: no separators, no wildcards.
bool TopicLevel(const std::string &v) { return !v.empty() && v.find_first_of("/+#") == std::string::npos; }

bool BrokerUrl(const std::string &v) {
    for (const char *scheme : {"tcp://", "ssl://", "mqtt://", "mqtts://", "ws://", "wss://"})
        if (v.rfind(scheme, 0) == 0 && v.size() > std::strlen(scheme)) return true;
    return false;
}

// Passing one byte less than the buffer keeps its last zero, so the name stays terminated even if
// truncated. An error or an empty name gives "marlin". Topic-level separators and wildcards become
// '_' so the result can serve as a node id.
std::string HostName() {
    char buf[256] = {};
    if (gethostname(buf, sizeof buf - 1) != 0 || !*buf) return "marlin";
    std::string h = buf;
    for (char &c : h)
        if (c == '/' || c == '+' || c == '#') c = '_';
    return h;
}

}  // namespace

// An environment variable that is set but empty is ignored.
std::string SettingsPath(const std::string &dir) {
    const char *named = std::getenv("MARLIN_SPARKPLUG_SETTINGS");
    if (named && *named) return named;
    return dir + "/sparkplug.conf";
}

// Fills a local Settings and moves it into out only on success, so out is untouched when the text
// is refused. Repeated single-valued keys keep the last value; broker, publish and per-tag
// deadband lines accumulate in order.
bool ParseSettings(const std::string &text, Settings &out, std::string &error) {
    Settings s;
    std::istringstream in(text);
    std::string line;
    int number = 0;
    // Captures number and line by reference, so the error names the current 1-based line number
    // and its trimmed text.
    auto fail = [&](const std::string &why) {
        error = "строка " + std::to_string(number) + " (\"" + Trim(line) + "\"): " + why;
        return false;
    };
    while (std::getline(in, line)) {
        ++number;
        std::string body = line;
        // Only a line whose first non-blank character is '#' is skipped: "password = a#b" keeps
        // "a#b" as the value.
        if (const size_t hash = body.find('#'); hash != std::string::npos && Trim(body.substr(0, hash)).empty())
            continue;  // a comment line (a '#' inside a value is the value's)
        body = Trim(body);
        if (body.empty()) continue;
        // Splits at the first '=', so a value may itself contain '='. A line like "= x" gives an
        // empty key, which is refused below as unknown.
        const size_t eq = body.find('=');
        if (eq == std::string::npos) return fail("нет знака \"=\"");
        const std::string key = Trim(body.substr(0, eq));
        const std::string value = Trim(body.substr(eq + 1));
        if (key == "broker") {
            if (!BrokerUrl(value)) return fail("адрес брокера должен начинаться с tcp://, ssl://, ws:// или wss://");
            s.brokers.push_back(value);
        } else if (key == "client_id") {
            if (value.empty() || value.size() > 64) return fail("идентификатор клиента пуст или длиннее 64 знаков");
            s.clientId = value;
        } else if (key == "username") {
            s.username = value;
        } else if (key == "password") {
            s.password = value;
        } else if (key == "ca" || key == "cert" || key == "key") {
            // Readability is checked here at parse time; the nested conditional picks which of the
            // three fields receives the path.
            if (value.empty() || access(value.c_str(), R_OK) != 0) return fail("файл не читается: " + value);
            (key == "ca" ? s.caFile : key == "cert" ? s.certFile : s.keyFile) = value;
        } else if (key == "group") {
            if (!TopicLevel(value)) return fail("группа пуста или содержит '/', '+' или '#'");
            s.group = value;
        } else if (key == "node") {
            if (!TopicLevel(value)) return fail("имя узла пусто или содержит '/', '+' или '#'");
            s.node = value;
        } else if (key == "publish") {
            if (value.empty()) return fail("не названы ни группа, ни тег");
            s.publish.push_back(value);
        } else if (key == "report") {
            if (value == "change") {
                s.onChange = true;
            } else if (value == "period") {
                s.onChange = false;
            } else if (value == "both") {
                s.onChange = true;
            } else {
                return fail("режим должен быть change, period или both");
            }
            // "period" and "both" default the period to 10 s when none has been set yet. Example:
            // "report = both" alone gives onChange true and periodS 10. A later "period = 0" after
            // "report = period" is caught by the check after the loop.
            if (value != "change" && s.periodS == 0) s.periodS = 10;
        } else if (key == "period") {
            uint64_t v;
            if (!Unsigned(value, 0, 86400, v)) return fail("период — целое число секунд от 0 до 86400");
            s.periodS = static_cast<uint32_t>(v);
        } else if (key == "deadband") {
            // "deadband = 0.5" for every numeric tag, "deadband = Группа/Тег 0.5" for one.
            const size_t sp = value.find_last_of(" \t");
            double d;
            if (sp == std::string::npos) {
                if (!Number(value, d) || d < 0) return fail("зона нечувствительности — неотрицательное число");
                s.deadband = d;
            } else {
                const std::string tag = Trim(value.substr(0, sp));
                if (!Number(Trim(value.substr(sp + 1)), d) || d < 0 || tag.find('/') == std::string::npos)
                    return fail("ожидается \"Группа/Тег число\"");
                s.tagDeadbands.emplace_back(tag, d);
            }
        } else if (key == "buffer") {
            uint64_t v;
            if (!Unsigned(value, 1, 100000000, v)) return fail("размер буфера — число изменений от 1 до 100000000");
            s.bufferSize = v;
        } else if (key == "buffer_dir") {
            if (value.empty() || value[0] != '/') return fail("папка буфера должна быть задана абсолютным путём");
            s.bufferDir = value;
        } else if (key == "primary_host") {
            if (!TopicLevel(value)) return fail("имя главного хоста пусто или содержит '/', '+' или '#'");
            s.primaryHost = value;
        } else if (key == "reconnect_max") {
            uint64_t v;
            if (!Unsigned(value, 1, 3600, v)) return fail("наибольшая пауза — целое число секунд от 1 до 3600");
            s.reconnectMaxS = static_cast<uint32_t>(v);
        } else {
            return fail("неизвестный параметр \"" + key + "\"");
        }
    }
    number = 0;
    line.clear();
    if (s.brokers.empty()) {
        error = "не задан ни один брокер (broker = tcp://host:1883)";
        return false;
    }
    if (s.certFile.empty() != s.keyFile.empty()) {
        error = "сертификат клиента (cert) и его ключ (key) задаются вместе";
        return false;
    }
    if (!s.onChange && s.periodS == 0) {
        error = "report = period требует period больше 0";
        return false;
    }
    // The node default is applied before the client id, because the client id default is built
    // from the node.
    if (s.node.empty()) s.node = HostName();
    if (s.clientId.empty()) s.clientId = "marlin-" + s.node;
    out = std::move(s);
    return true;
}

// A file that does not exist, by errno ENOENT, is Absent with no error text. Any other failure to
// open is Refused with the system's reason. A parse error is prefixed with the path.
SettingsResult ReadSettings(const std::string &path, Settings &out, std::string &error) {
    std::ifstream f(path, std::ios::binary);
    if (!f) {
        if (errno == ENOENT) return SettingsResult::Absent;
        error = path + " не читается (" + std::strerror(errno) + ")";
        return SettingsResult::Refused;
    }
    std::stringstream text;
    text << f.rdbuf();
    if (!ParseSettings(text.str(), out, error)) {
        error = path + ", " + error;
        return SettingsResult::Refused;
    }
    return SettingsResult::Ok;
}

// An empty publish list selects everything. Otherwise an entry matches a whole group or one exact
// "group/tag", with no wildcards: "Boiler" selects "Boiler/T1", while "Boil" selects nothing.
bool Selected(const Settings &s, const std::string &group, const std::string &tag) {
    if (s.publish.empty()) return true;
    for (const std::string &p : s.publish)
        if (p == group || p == group + "/" + tag) return true;
    return false;
}

// The names are compared exactly and the first matching entry wins; a tag with no entry gets the
// default deadband.
double DeadbandOf(const Settings &s, const std::string &metricName) {
    for (const auto &[name, d] : s.tagDeadbands)
        if (name == metricName) return d;
    return s.deadband;
}

}  // namespace sparkplug
