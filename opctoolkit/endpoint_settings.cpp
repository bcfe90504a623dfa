// Reading the OPC UA endpoint's settings file.
#include "endpoint_settings.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "endpoint_protocol.h"
#include "exedir.h"
#include "unilog.h"

#ifndef OPCTOOLKIT_BUILD_DATE
#error "OPCTOOLKIT_BUILD_DATE must give the build's date (YYYY-MM-DD, UTC)"
#endif

namespace opctoolkit {

namespace {

// Strips spaces, tabs and carriage returns from both ends, so a file saved with CRLF line ends
// parses the same as one with LF. A line of only blanks gives "". Example: " \tport = 1\r" becomes
// "port = 1".
std::string Trim(const std::string &s) {
    size_t a = s.find_first_not_of(" \t\r");
    if (a == std::string::npos) return "";
    size_t b = s.find_last_not_of(" \t\r");
    return s.substr(a, b - a + 1);
}

// Folds only ASCII A to Z. Every other byte, UTF-8 included, passes through unchanged, which makes
// key and policy comparisons case-insensitive.
std::string Lower(std::string s) {
    for (char &c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// Accepts yes/true/1/on and no/false/0/off in any letter case. For anything else it returns false
// and leaves *out untouched.
bool ParseBool(const std::string &v, bool *out) {
    std::string l = Lower(v);
    if (l == "yes" || l == "true" || l == "1" || l == "on") {
        *out = true;
        return true;
    }
    if (l == "no" || l == "false" || l == "0" || l == "off") {
        *out = false;
        return true;
    }
    return false;
}

// Takes only plain decimal digits, with no sign, blanks or hex, and at most 9 of them. That keeps
// the value under 1e9, so strtol and the int cast cannot overflow. Example: "0009" gives 9, while
// "-1", "+5" and "65536" for port (high 65535) are refused. On failure *out is left unchanged.
bool ParseInt(const std::string &v, long low, long high, int *out) {
    if (v.empty() || v.find_first_not_of("0123456789") != std::string::npos || v.size() > 9) return false;
    long n = std::strtol(v.c_str(), nullptr, 10);
    if (n < low || n > high) return false;
    *out = static_cast<int>(n);
    return true;
}

// Matches the shape of a bare SHA-256 hex digest (64 hex digits, either case), so a user line
// carrying one can be refused with its own message.
bool IsHex64(const std::string &s) {
    if (s.size() != 64) return false;
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
    return true;
}

// The number of bytes a base64 text (standard alphabet, padding optional)
// stands for; -1 when it is not base64.
long Base64Bytes(const std::string &s) {
    // The trailing '=' padding is counted off first; only the characters before it are checked and
    // measured.
    size_t n = s.size();
    while (n > 0 && s[n - 1] == '=') --n;
    // More than two padding characters can never occur in base64.
    if (s.size() - n > 2) return -1;
    for (size_t i = 0; i < n; ++i) {
        char c = s[i];
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/'))
            return -1;
    }
    // One leftover character after full 4-character groups cannot encode a whole byte.
    if (n % 4 == 1) return -1;
    // Every 4 characters carry 3 bytes, and a partial group keeps its whole bytes. Example: a
    // 16-byte salt is 24 characters with "==", so 22 characters remain and 22 * 3 / 4 = 16. Empty
    // text gives 0.
    return static_cast<long>(n * 3 / 4);
}

// The hash of a user line: $scrypt$ln=L,r=R,p=P$SALT$KEY with a salt of at
// least 16 bytes, a key of 32 to 64 bytes, and a cost the endpoint can pay
// (128 * r * 2^ln bytes of memory, at most 64 MiB, per login).
bool CheckScrypt(const std::string &hash, std::string *why) {
    // The hash is split on '$'. Its leading '$' yields an empty first part, which is why parts[0]
    // must be empty and exactly five parts are needed.
    std::vector<std::string> parts;
    std::istringstream in(hash);
    std::string part;
    while (std::getline(in, part, '$')) parts.push_back(part);
    if (parts.size() != 5 || !parts[0].empty() || parts[1] != "scrypt") {
        *why = "is not of the form $scrypt$ln=L,r=R,p=P$SALT$KEY";
        return false;
    }
    // -1 means "not seen yet". A repeated name such as ln=14,ln=15 is refused by the *slot != -1
    // test, and a missing one stays -1 and fails the range check below.
    int ln = -1, r = -1, p = -1;
    std::istringstream params(parts[2]);
    std::string kv;
    while (std::getline(params, kv, ',')) {
        size_t eq = kv.find('=');
        std::string k = eq == std::string::npos ? kv : kv.substr(0, eq);
        std::string v = eq == std::string::npos ? "" : kv.substr(eq + 1);
        // Picks the variable this name fills; any other name gets nullptr and is refused.
        int *slot = k == "ln" ? &ln : k == "r" ? &r : k == "p" ? &p : nullptr;
        if (!slot || *slot != -1 || !ParseInt(v, 1, 64, slot)) {
            *why = "has parameters \"" + parts[2] + "\" other than ln=L,r=R,p=P";
            return false;
        }
    }
    // The memory bound is computed in double so the product cannot overflow. Example: ln=16, r=8
    // needs 128 * 8 * 65536 = 64 MiB exactly and passes, while ln=17, r=8 needs 128 MiB and is
    // refused.
    if (ln < 10 || ln > 20 || r < 1 || r > 32 || p < 1 || p > 16 || (128.0 * r * (1L << ln)) > 64.0 * 1024 * 1024) {
        *why = "has a cost out of range (ln 10..20, r 1..32, p 1..16, 128 * r * 2^ln at most 64 MiB)";
        return false;
    }
    // Base64Bytes gives -1 for text that is not base64, so a malformed salt also fails the salt <
    // 16 test.
    long salt = Base64Bytes(parts[3]), key = Base64Bytes(parts[4]);
    if (salt < 16) {
        *why = "needs a base64 salt of at least 16 bytes";
        return false;
    }
    if (key < 32 || key > 64) {
        *why = "needs a base64 key of 32 to 64 bytes";
        return false;
    }
    return true;
}

// The limits that are plain numbers: key, range, field.
struct IntKey {
    const char *key;
    long low, high;
    // A pointer to an int member of EndpointSettings, which lets one table drive the parsing of
    // all these keys.
    int EndpointSettings::*field;
};

// Holds only keys whose sole rule is a range. Keys with a rule or message of their own (port,
// watchdog and the others) are matched earlier in the parser, before this table is searched.
constexpr IntKey kIntKeys[] = {
    {"max_monitored_items_per_subscription", 1, 100000, &EndpointSettings::maxMonitoredItemsPerSubscription},
    {"max_monitored_items_per_session", 1, 1000000, &EndpointSettings::maxMonitoredItemsPerSession},
    {"max_nodes_per_read", 1, 100000, &EndpointSettings::maxNodesPerRead},
    {"max_nodes_per_write", 1, 100000, &EndpointSettings::maxNodesPerWrite},
    {"max_nodes_per_browse", 1, 100000, &EndpointSettings::maxNodesPerBrowse},
    {"max_nodes_per_translate", 1, 100000, &EndpointSettings::maxNodesPerTranslate},
    {"max_references_per_node", 1, 100000, &EndpointSettings::maxReferencesPerNode},
    {"max_sessions_per_connection", 1, 1000, &EndpointSettings::maxSessionsPerConnection},
    {"anonymous_sessions", 1, 100, &EndpointSettings::anonymousSessionsPercent},
    {"max_message_size", 64, 65536, &EndpointSettings::maxMessageKiB},
    {"max_rejected_certificates", 1, 100000, &EndpointSettings::maxRejected},
};

// Exact match against the already lowercased key; nullptr makes the parser report an unknown key.
const IntKey *FindIntKey(const std::string &key) {
    for (const IntKey &k : kIntKeys)
        if (key == k.key) return &k;
    return nullptr;
}

}  // namespace

// Fills a local copy and writes *out only when every line and the cross-key checks pass, so the
// caller never sees half-parsed settings.
bool ParseEndpointSettings(const std::string &text, EndpointSettings *out, std::string *error) {
    EndpointSettings s;
    // The first security line clears both default policies, so the listed ones replace the
    // defaults; later security lines only add. Example: "security = None" then "security =
    // Basic256Sha256" ends with both on.
    bool securitySeen = false;
    std::istringstream in(text);
    std::string line;
    std::string shown;  // the line as the problem names it
    // 1-based line count for messages. It is reset to 0 after the loop, so whole-file failures
    // carry no line prefix.
    int number = 0;
    // Every failure resets *out to the defaults and returns false, so "return fail(...)" both
    // reports and stops parsing.
    auto fail = [&](const std::string &problem) {
        *out = EndpointSettings();
        *error = number > 0 ? "line " + std::to_string(number) + " \"" + shown + "\": " + problem : problem;
        return false;
    };
    while (std::getline(in, line)) {
        ++number;
        std::string t = Trim(line);
        shown = t;
        // Only whole-line comments are skipped; a '#' after a value is part of the value.
        if (t.empty() || t[0] == '#') continue;
        size_t eq = t.find('=');
        if (eq == std::string::npos) {
            // The rfind at position 0 is a prefix test. Any line starting with "user" that lacks
            // '=' is shown masked.
            if (Lower(t).rfind("user", 0) == 0) shown = "user ...";  // a password hash stays out of the log
            return fail("not of the form key = value");
        }
        // Only the first '=' splits the line, so a value may contain more. A user line such as
        // "user = op:$scrypt$ln=15,r=8,p=1$..." keeps its parameters intact. Keys are lowercased;
        // values keep their case.
        std::string key = Lower(Trim(t.substr(0, eq)));
        std::string value = Trim(t.substr(eq + 1));
        // A repeated scalar key simply overwrites the earlier value.
        if (key == "port") {
            if (!ParseInt(value, 1, 65535, &s.port))
                return fail("port \"" + value + "\" is not a number from 1 to 65535");
        } else if (key == "bind") {
            // An empty bind is accepted and stays empty.
            if (value.find_first_of(" \t/,") != std::string::npos)
                return fail("bind \"" + value + "\" is not an address");
            s.bind = value;
        } else if (key == "hostname") {
            std::istringstream list(value);
            std::string item;
            bool any = false;
            // Each comma-separated item is trimmed and checked. Repeated hostname lines append to
            // the list rather than replacing it.
            while (std::getline(list, item, ',')) {
                std::string h = Trim(item);
                if (h.empty() || h.find_first_of(" \t/\\@?#") != std::string::npos)
                    return fail("hostname \"" + h + "\" is not a host name or address");
                s.hostnames.push_back(h);
                any = true;
            }
            if (!any) return fail("hostname names no host");
        } else if (key == "security") {
            if (!securitySeen) {
                s.securityNone = s.securityBasic256Sha256 = false;
                securitySeen = true;
            }
            std::istringstream list(value);
            std::string item;
            bool any = false;
            while (std::getline(list, item, ',')) {
                std::string p = Lower(Trim(item));
                if (p == "none")
                    s.securityNone = true;
                else if (p == "basic256sha256")
                    s.securityBasic256Sha256 = true;
                else
                    return fail("security \"" + Trim(item) + "\" is neither None nor Basic256Sha256");
                any = true;
            }
            if (!any) return fail("security names no policy");
        } else if (key == "anonymous") {
            if (!ParseBool(value, &s.anonymous)) return fail("anonymous \"" + value + "\" is neither yes nor no");
        } else if (key == "anonymous_write") {
            if (!ParseBool(value, &s.anonymousWrite))
                return fail("anonymous_write \"" + value + "\" is neither yes nor no");
        } else if (key == "user") {
            // The split is at the last colon, so a name may contain ':'. Example:
            // "plant:ops:$scrypt$..." gives the name "plant:ops".
            size_t colon = value.rfind(':');
            std::string name = colon == std::string::npos ? std::string() : Trim(value.substr(0, colon));
            std::string hash = colon == std::string::npos ? std::string() : Trim(value.substr(colon + 1));
            bool control = false;
            for (unsigned char c : name) control = control || c < 0x20 || c == 0x7F;
            // The hash stays out of the log, and so does a name that would
            // break its line.
            shown = t.substr(0, eq + 1) + " " + (colon == std::string::npos || control ? "..." : name + ":...");
            if (name.empty() || hash.empty()) return fail("not of the form user = name:password-hash");
            if (control) return fail("the user name holds a control character");
            // Compared case-insensitively, so "Anonymous" is refused too.
            if (Lower(name) == "anonymous")
                return fail("\"anonymous\" is not a user name: it is how sessions without a login are named");
            if (IsHex64(hash))
                return fail("the password of \"" + name +
                            "\" is an unsalted SHA-256 hash, no longer accepted; write a salted one with "
                            "\"node opcua-endpoint/opcua-admin.js user " +
                            name + "\"");
            std::string why;
            if (!CheckScrypt(hash, &why)) return fail("the password hash of \"" + name + "\" " + why);
            // Names are compared exactly, so "Bob" and "bob" count as two users.
            for (const EndpointLogin &l : s.logins)
                if (l.name == name) return fail("user \"" + name + "\" is given twice");
            s.logins.push_back({name, hash});
        } else if (key == "pki") {
            if (value.empty()) return fail("pki names no folder");
            s.pkiDir = value;
        } else if (key == "node") {
            if (value.empty()) return fail("node names no program");
            s.nodePath = value;
        } else if (key == "max_sessions") {
            if (!ParseInt(value, 1, 10000, &s.maxSessions))
                return fail("max_sessions \"" + value + "\" is not a number from 1 to 10000");
        } else if (key == "max_connections") {
            if (!ParseInt(value, 1, 10000, &s.maxConnections))
                return fail("max_connections \"" + value + "\" is not a number from 1 to 10000");
        } else if (key == "max_session_timeout") {
            if (!ParseInt(value, 10, 3600, &s.maxSessionTimeoutSeconds))
                return fail("max_session_timeout \"" + value + "\" is not a number of seconds from 10 to 3600");
        } else if (key == "max_subscriptions_per_session") {
            if (!ParseInt(value, 1, 1000, &s.maxSubscriptionsPerSession))
                return fail("max_subscriptions_per_session \"" + value + "\" is not a number from 1 to 1000");
        } else if (key == "watchdog") {
            // The parse accepts 0 to 3600, then 1 is refused separately, leaving 0 or 2 to 3600.
            if (!ParseInt(value, 0, 3600, &s.watchdogSeconds) || s.watchdogSeconds == 1)
                return fail("watchdog \"" + value + "\" is not 0 or a number of seconds from 2 to 3600");
        } else if (const IntKey *k = FindIntKey(key)) {
            // Writes straight into the table's member of the local settings.
            if (!ParseInt(value, k->low, k->high, &(s.*(k->field))))
                return fail(key + " \"" + value + "\" is not a number from " + std::to_string(k->low) + " to " +
                            std::to_string(k->high));
        } else {
            return fail("unknown key \"" + key + "\"");
        }
    }
    number = 0;
    // These checks need every line, because keys may appear in any order.
    if (!s.anonymous && s.logins.empty())
        return fail("anonymous logins are off and no user is given, so nobody could log in");
    if (!s.anonymous && s.anonymousWrite) return fail("anonymous_write = yes needs anonymous = yes");
    *out = s;
    return true;
}

std::string EndpointSettingsPath() {
    // An empty variable counts as unset.
    const char *path = std::getenv("MARLIN_OPCUA_SETTINGS");
    if (path && *path) return path;
    return ExeDir() + "/opcua-endpoint.conf";
}

std::string DefaultPkiDir() {
    // Falls back to the program's folder when no state folder is known.
    const std::string state = StateDir();
    return (state.empty() ? ExeDir() : state) + "/opcua-pki";
}

EndpointSettings ReadEndpointSettings() {
    std::string path = EndpointSettingsPath();
    EndpointSettings s;
    // O_CLOEXEC keeps the descriptor from being inherited by any process started later.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        int err = errno;
        // Only a missing file means "use the defaults"; any other open error refuses the settings.
        if (err != ENOENT) s.problem = path + " cannot be read (" + std::strerror(err) + ")";
        return s;
    }
    struct stat st {};
    // The mode comes from the descriptor actually read. If fstat fails, no warning is raised.
    const bool othersRead = fstat(fd, &st) == 0 && (st.st_mode & (S_IRGRP | S_IROTH)) != 0;
    std::string text;
    char buf[4096];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        // A read interrupted by a signal is retried rather than treated as an error.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            s.problem = path + " cannot be read (" + std::strerror(errno) + ")";
            close(fd);
            return s;
        }
        if (n == 0) break;
        text.append(buf, static_cast<size_t>(n));
    }
    close(fd);
    std::string error;
    // On failure the parser has already reset s to the defaults, so the result is the defaults
    // plus the problem.
    if (!ParseEndpointSettings(text, &s, &error)) s.problem = path + ", " + error;
    // Warns only for settings that were accepted and actually hold password hashes.
    if (s.problem.empty() && !s.logins.empty() && othersRead)
        s.warning = path +
                    " holds password hashes and other users of the machine can read it; make it readable by "
                    "the program's user only (chmod 600 " +
                    path + ")";
    return s;
}

// Logs either the refusal or the permissions warning, never both. It returns the settings either
// way, so the caller must check problem itself.
EndpointSettings LoadEndpointSettings() {
    EndpointSettings s = ReadEndpointSettings();
    if (!s.problem.empty())
        unilog_Write("LightOPC", ll_ERROR,
                     "OPC UA endpoint settings %s; the settings are refused and nothing is served until they are "
                     "fixed",
                     s.problem.c_str());
    else if (!s.warning.empty())
        unilog_Write("LightOPC", ll_WARNING, "OPC UA endpoint settings: %s", s.warning.c_str());
    return s;
}

std::string EndpointSettingsJson(const EndpointSettings &s) {
    try {
        // ordered_json keeps the keys in the order written here.
        nlohmann::ordered_json users = nlohmann::ordered_json::array();
        for (const EndpointLogin &l : s.logins) users.push_back({{"name", l.name}, {"hash", l.hash}});
        nlohmann::ordered_json j = {
            {"settingsFile", EndpointSettingsPath()},
            {"problem", s.problem},
            {"port", s.port},
            {"bind", s.bind},
            {"hostnames", s.hostnames},
            {"securityNone", s.securityNone},
            {"securityBasic256Sha256", s.securityBasic256Sha256},
            {"anonymous", s.anonymous},
            {"anonymousWrite", s.anonymousWrite},
            {"users", std::move(users)},
            {"pki", s.pkiDir.empty() ? DefaultPkiDir() : s.pkiDir},
            {"maxSessions", s.maxSessions},
            {"maxConnections", s.maxConnections},
            {"maxSessionTimeoutMs", s.maxSessionTimeoutSeconds * 1000L},
            {"maxSubscriptionsPerSession", s.maxSubscriptionsPerSession},
            {"maxMonitoredItemsPerSubscription", s.maxMonitoredItemsPerSubscription},
            {"maxMonitoredItemsPerSession", s.maxMonitoredItemsPerSession},
            {"maxNodesPerRead", s.maxNodesPerRead},
            {"maxNodesPerWrite", s.maxNodesPerWrite},
            {"maxNodesPerBrowse", s.maxNodesPerBrowse},
            {"maxNodesPerTranslate", s.maxNodesPerTranslate},
            {"maxReferencesPerNode", s.maxReferencesPerNode},
            {"maxSessionsPerConnection", s.maxSessionsPerConnection},
            {"anonymousSessionsPercent", s.anonymousSessionsPercent},
            {"maxMessageKiB", s.maxMessageKiB},
            {"maxRejected", s.maxRejected},
            {"buildDate", OPCTOOLKIT_BUILD_DATE},
        };
        return proto::JsonText(j);
    } catch (const std::exception &) {
        // Any exception while building the text, such as running out of memory, yields an empty
        // string instead of throwing.
        return std::string();  // out of memory: the endpoint refuses an empty text
    }
}

}  // namespace opctoolkit
