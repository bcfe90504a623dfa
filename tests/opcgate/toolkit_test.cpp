// The toolkit layer's parts that need no endpoint: the logs' formatting and
// levels, the endpoint settings file, the DA-to-UA mappings, the wire form
// of values and JSON messages, the session table, the supervision of the
// endpoint process (with stand-in programs), and the COM-like layer.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>

#include "com.h"
#include "endpoint_protocol.h"
#include "endpoint_settings.h"
#include "endpoint_supervisor.h"
#include "lotoolkit.h"
#include "session_table.h"
#include "test_support.h"
#include "unilog.h"
#include "variant.h"

using namespace opcgate_test;

namespace {

// Packs its arguments into a va_list so that unilog_Format, which takes a va_list, can be checked
// against literal argument lists. The string is complete before va_end runs, so the returned copy
// no longer depends on the arguments.
std::string Fmt(const char *format, ...) {
    va_list args;
    va_start(args, format);
    std::string s = unilog_Format(format, args);
    va_end(args);
    return s;
}

}  // namespace

// Ordinary printf conversions, flags, widths and star arguments must give what printf would give.
// The "%!" conversions add their own text: %!e and %!l print a bracketed code as eight hex digits,
// and %!T prints a timestamp.
TEST(Unilog, FormatsPrintfAndItsOwnConversions) {
    EXPECT_EQ(Fmt("%!e loAddRealTag(lulu) = %u ", 0, 17u), "[0x00000000] loAddRealTag(lulu) = 17 ");
    // 0x8007000E is passed as a negative int and still prints as [0x8007000E], so %!l shows the
    // raw 32 bits as unsigned hex, not as a signed number.
    EXPECT_EQ(Fmt("%!l loCacheUpdate(VariantCopy())", static_cast<int>(0x8007000E)),
              "[0x8007000E] loCacheUpdate(VariantCopy())");
    // %ls takes a UTF-16 argument and the output is UTF-8. The Cyrillic case on the next line
    // shows that characters of several bytes survive the conversion next to a plain %s.
    EXPECT_EQ(Fmt("USER:#%ld <%ls>", 12L, N(u"{unknown}")), "USER:#12 <{unknown}>");
    EXPECT_EQ(Fmt("%ls|%s", N(u"Привет"), "мир"), "Привет|мир");
    EXPECT_EQ(Fmt("a_server_finished(%lu)...", 3UL), "a_server_finished(3)...");
    EXPECT_EQ(Fmt("%5.2f|%-4d|%04x|%%|%c|%lld", 3.14159, 7, 0xAB, 'z', -9LL), " 3.14|7   |00ab|%|z|-9");
    // Star arguments are taken in order: width 4 for 1 gives "   1", then precision 2 cuts
    // "abcdef" to "ab".
    EXPECT_EQ(Fmt("%*d|%.*s", 4, 1, 2, "abcdef"), "   1|ab");
    // A null %s prints "(null)" instead of being dereferenced.
    EXPECT_EQ(Fmt("%s", static_cast<const char *>(nullptr)), "(null)");
    std::string t = Fmt("%!T");
    // 23 characters is exactly the length of the pattern in the trailing comment: 10 for the date,
    // 1 space, 8 for the time, 1 dot, 3 for the milliseconds.
    EXPECT_EQ(t.size(), 23u) << t;  // YYYY-MM-DD hh:mm:ss.mmm
    // A lone % at the very end has no conversion after it and is copied as it stands.
    EXPECT_EQ(Fmt("trailing %"), "trailing %");
}

// Each log writes to "<name>.log" in MARLIN_LOG_DIR. Redirect("T-first", "T-second") sends writes
// made under the second name into the first log's file, labelled with the first name. A line is
// kept only if its level is at or below the log's own level.
TEST(Unilog, LevelsFilterAndRedirectionFollowsTheFirstLog) {
    TempDir dir;
    // This is set before the first unilog_Create, so the files land in the temporary folder and
    // can be read back below.
    setenv("MARLIN_LOG_DIR", dir.path().c_str(), 1);
    // At level ll_MESSAGE the ERROR and MESSAGE lines are kept and the INFO line is dropped, as
    // the checks on T-first.log expect.
    unilog *first = unilog_Create("T-first", "|T-first", "%!T", -1, ll_MESSAGE);
    ASSERT_EQ(unilog_Redirect("T-first", "T-second", 0), 0);
    unilog_Delete(first);  // the redirection keeps the log open
    unilog_Write("T-second", ll_ERROR, "an error %d", 1);
    unilog_Write("T-second", ll_MESSAGE, "a message");
    unilog_Write("T-second", ll_INFO, "an info line is above level 3");
    // A log created at ll_TRACE keeps trace lines. Its file is checked separately from the
    // redirected one.
    unilog *own = unilog_Create("T-own", "|T-own", "", -1, ll_TRACE);
    unilog_TRACE(own, 0, "trace %s", "kept");
    unilog_Delete(own);

    std::string a = ReadFile(dir.path() + "/T-first.log");
    EXPECT_NE(a.find(" ERROR T-first: an error 1\n"), std::string::npos) << a;
    EXPECT_NE(a.find(" MESSAGE T-first: a message\n"), std::string::npos) << a;
    EXPECT_EQ(a.find("info line"), std::string::npos) << a;
    EXPECT_NE(ReadFile(dir.path() + "/T-own.log").find(" TRACE T-own: trace kept\n"), std::string::npos);
    // Redirecting from a name no log was created under returns -1.
    EXPECT_EQ(unilog_Redirect("no-such-log", "x", 0), -1);
}

namespace {

// A salted hash of "secret" (opcua-admin.js user op).
const std::string kHash = "$scrypt$ln=14,r=8,p=1$ESbbYXUc05EaYZJZXnNvnA$MCVEVIEiKvYV88GQmJK7ANjHu+8+tm7+qB8STsjQfpU";

}  // namespace

// Empty text is a valid file and yields every default. The longer text shows that comments, blank
// lines, spaces around keys and values, and CRLF endings are all tolerated, and that a capitalised
// key ("Port") is still recognised.
TEST(EndpointSettings, GoodFilesAndTheirValues) {
    opctoolkit::EndpointSettings s;
    std::string error;
    ASSERT_TRUE(opctoolkit::ParseEndpointSettings("", &s, &error));
    EXPECT_EQ(s.port, 4840);
    EXPECT_TRUE(s.securityNone);
    EXPECT_TRUE(s.securityBasic256Sha256);
    EXPECT_TRUE(s.anonymous);
    EXPECT_FALSE(s.anonymousWrite) << "anonymous sessions read only, unless the file says so";
    EXPECT_TRUE(s.bind.empty());
    EXPECT_TRUE(s.hostnames.empty());
    EXPECT_EQ(s.maxSessions, 100);
    EXPECT_EQ(s.maxConnections, 100);
    EXPECT_EQ(s.maxSessionTimeoutSeconds, 180);
    EXPECT_EQ(s.maxSubscriptionsPerSession, 10);
    EXPECT_EQ(s.watchdogSeconds, 15);

    ASSERT_TRUE(opctoolkit::ParseEndpointSettings(
        "# comment\n\n  Port = 4855 \r\nbind=127.0.0.1\nsecurity = Basic256Sha256\nanonymous = no\n"
        "user = op:" +
            kHash + "\nuser = second:" + kHash +
            "\npki = /var/lib/x\nnode = /usr/bin/node\n"
            "hostname = plant.example, 10.0.0.5\nhostname = other\nmax_sessions = 250\nmax_connections = 300\n"
            "max_session_timeout = 60\nmax_subscriptions_per_session = 3\nwatchdog = 0\n",
        &s, &error))
        << error;
    EXPECT_EQ(s.port, 4855);
    EXPECT_EQ(s.bind, "127.0.0.1");
    // Naming only Basic256Sha256 turns None off, so the security line is the full list of policies
    // to offer, not an addition to the defaults.
    EXPECT_FALSE(s.securityNone);
    EXPECT_TRUE(s.securityBasic256Sha256);
    EXPECT_FALSE(s.anonymous);
    // Each user line adds one login, in file order, with its name and hash kept apart.
    ASSERT_EQ(s.logins.size(), 2u);
    EXPECT_EQ(s.logins[0].name, "op");
    EXPECT_EQ(s.logins[0].hash, kHash);
    EXPECT_EQ(s.logins[1].name, "second");
    EXPECT_EQ(s.pkiDir, "/var/lib/x");
    EXPECT_EQ(s.nodePath, "/usr/bin/node");
    // Hostname values are split on commas, trimmed and accumulated across lines: two from the
    // first line, then one from the second.
    EXPECT_EQ(s.hostnames, (std::vector<std::string>{"plant.example", "10.0.0.5", "other"}));
    EXPECT_EQ(s.maxSessions, 250);
    EXPECT_EQ(s.maxConnections, 300);
    EXPECT_EQ(s.maxSessionTimeoutSeconds, 60);
    EXPECT_EQ(s.maxSubscriptionsPerSession, 3);
    // 0 is accepted for the watchdog, although the bad-file cases below refuse 1.
    EXPECT_EQ(s.watchdogSeconds, 0);

    // Every parse starts again from the defaults. The values read from the previous text therefore
    // do not survive, and the defaults checked below are real defaults.
    ASSERT_TRUE(opctoolkit::ParseEndpointSettings("anonymous_write = yes\n", &s, &error)) << error;
    EXPECT_TRUE(s.anonymousWrite);

    // The limits on one client: defaults, and each key lands in its field.
    EXPECT_EQ(s.maxMonitoredItemsPerSubscription, 5000);
    EXPECT_EQ(s.maxMonitoredItemsPerSession, 10000);
    EXPECT_EQ(s.anonymousSessionsPercent, 80);
    ASSERT_TRUE(opctoolkit::ParseEndpointSettings(
        "max_monitored_items_per_subscription = 11\nmax_monitored_items_per_session = 12\nmax_nodes_per_read = 13\n"
        "max_nodes_per_write = 14\nmax_nodes_per_browse = 15\nmax_nodes_per_translate = 16\n"
        "max_references_per_node = 17\nmax_sessions_per_connection = 18\nanonymous_sessions = 19\n"
        "max_message_size = 200\nmax_rejected_certificates = 21\n",
        &s, &error))
        << error;
    // Each key is stored as written, with no unit change. For example, max_message_size = 200
    // lands in maxMessageKiB as 200.
    EXPECT_EQ(
        (std::vector<int>{s.maxMonitoredItemsPerSubscription, s.maxMonitoredItemsPerSession, s.maxNodesPerRead,
                          s.maxNodesPerWrite, s.maxNodesPerBrowse, s.maxNodesPerTranslate, s.maxReferencesPerNode,
                          s.maxSessionsPerConnection, s.anonymousSessionsPercent, s.maxMessageKiB, s.maxRejected}),
        (std::vector<int>{11, 12, 13, 14, 15, 16, 17, 18, 19, 200, 21}));
    // The JSON uses camelCase names. The searches include the trailing comma so that a value like
    // 120 or 190 cannot match the 12 or 19 expected here.
    const std::string json = opctoolkit::EndpointSettingsJson(s);
    EXPECT_NE(json.find("\"maxMonitoredItemsPerSession\":12,"), std::string::npos) << json;
    EXPECT_NE(json.find("\"anonymousSessionsPercent\":19,"), std::string::npos) << json;
}

// Each case must be refused, and its error must begin with the text given. Errors name the line by
// number (blank lines count) and quote it, but user lines are quoted only as "user = name:..." or
// "user = ..." so that no hash reaches the message. Checks made on the whole file, such as having
// no users while anonymous logins are off, carry no line.
TEST(EndpointSettings, ABadLineRefusesTheWholeFileAndIsNamedWithItsText) {
    struct Case {
        std::string text;
        std::string error;
    } cases[] = {
        {"port = 4855\nport = 0\n", "line 2 \"port = 0\": port \"0\" is not a number from 1 to 65535"},
        {"port = 70000\n", "line 1 \"port = 70000\": port \"70000\""},
        {"port = 48x\n", "line 1 \"port = 48x\": port \"48x\""},
        {"just words\n", "line 1 \"just words\": not of the form key = value"},
        {"colour = blue\n", "line 1 \"colour = blue\": unknown key \"colour\""},
        {"security = None, Basic128\n", "line 1 \"security = None, Basic128\": security \"Basic128\" is neither"},
        {"anonymous = maybe\n", "line 1 \"anonymous = maybe\": anonymous \"maybe\""},
        {"anonymous_write = sometimes\n", "line 1 \"anonymous_write = sometimes\": anonymous_write \"sometimes\""},
        {"user = bob\n", "line 1 \"user = ...\": not of the form user = name:password-hash"},
        {"user bob:1234\n", "line 1 \"user ...\": not of the form key = value"},
        // The old unsalted form: refused, with what to do instead; the hash stays out of the text.
        {"\nuser = bob:" + std::string(64, 'a') + "\n",
         "line 2 \"user = bob:...\": the password of \"bob\" is an unsalted SHA-256 hash, no longer accepted; "
         "write a salted one with \"node opcua-endpoint/opcua-admin.js user bob\""},
        {"user = bob:$scrypt$ln=14,r=8,p=1$c2FsdA$" + std::string(43, 'A') + "\n",
         "line 1 \"user = bob:...\": the password hash of \"bob\" needs a base64 salt of at least 16 bytes"},
        {"user = bob:$scrypt$ln=24,r=8,p=1$" + std::string(22, 'A') + "$" + std::string(43, 'A') + "\n",
         "line 1 \"user = bob:...\": the password hash of \"bob\" has a cost out of range"},
        {"user = bob:$pbkdf2$i=1$" + std::string(22, 'A') + "$" + std::string(43, 'A') + "\n",
         "line 1 \"user = bob:...\": the password hash of \"bob\" is not of the form $scrypt$"},
        {"user = bob:" + kHash + "\nuser = bob:" + kHash + "\n",
         "line 2 \"user = bob:...\": user \"bob\" is given twice"},
        {"hostname = a b\n", "line 1 \"hostname = a b\": hostname \"a b\" is not a host name"},
        {"hostname = a,,b\n", "line 1 \"hostname = a,,b\": hostname \"\" is not a host name"},
        {"max_sessions = 0\n", "line 1 \"max_sessions = 0\": max_sessions \"0\" is not a number from 1 to 10000"},
        {"max_connections = -5\n", "line 1 \"max_connections = -5\": max_connections"},
        {"max_session_timeout = 3000000\n", "line 1 \"max_session_timeout = 3000000\": max_session_timeout"},
        {"max_subscriptions_per_session = none\n", "line 1 \"max_subscriptions_per_session = none\""},
        {"watchdog = 1\n", "line 1 \"watchdog = 1\": watchdog \"1\" is not 0 or a number of seconds from 2 to 3600"},
        {"watchdog = 3601\n", "line 1 \"watchdog = 3601\": watchdog"},
        {"anonymous = no\n", "anonymous logins are off and no user is given"},
        {"user = Anonymous:" + kHash + "\n",
         "line 1 \"user = Anonymous:...\": \"anonymous\" is not a user name: it is how sessions without a login are named"},
        {"user = a\x01b:" + kHash + "\n", "line 1 \"user = ...\": the user name holds a control character"},
        {"max_monitored_items_per_subscription = 0\n",
         "line 1 \"max_monitored_items_per_subscription = 0\": max_monitored_items_per_subscription \"0\" is not a number "
         "from 1 to 100000"},
        {"anonymous_sessions = 101\n",
         "line 1 \"anonymous_sessions = 101\": anonymous_sessions \"101\" is not a number"},
        {"max_message_size = 8\n", "line 1 \"max_message_size = 8\": max_message_size \"8\" is not a number from 64"},
        {"anonymous = no\nanonymous_write = yes\nuser = bob:" + kHash + "\n",
         "anonymous_write = yes needs anonymous = yes"},
    };
    for (const Case &c : cases) {
        opctoolkit::EndpointSettings s;
        // A value that is not a default, so the check below shows that even a refused parse leaves
        // the defaults behind.
        s.port = 1;  // overwritten with the defaults
        std::string error;
        EXPECT_FALSE(opctoolkit::ParseEndpointSettings(c.text, &s, &error)) << c.text;
        // rfind(text, 0) can only match at position 0, so this is a starts-with test. Each case
        // lists only a prefix of the message.
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
        // Eight 'a's in a row would come only from the 64-character unsalted hash, had its text
        // leaked into the message.
        EXPECT_EQ(error.find("aaaaaaaa"), std::string::npos) << "no hash in " << error;
        EXPECT_EQ(s.port, 4840) << c.text;
    }
}

// After UseFolder(dir, text), LoadEndpointSettings reads dir's opcua-endpoint.conf, as the
// expected path shows. The problem text puts the file's path before the line's error. The load
// also logs through "LightOPC", which is redirected here into T-settings.log so the log line can
// be read back.
TEST(EndpointSettings, ABadOrUnreadableFileIsRefusedAndLogged) {
    TempDir dir;
    UseFolder(dir, "port = 4855\nsecurity = Rot13\n");
    unilog *log = unilog_Create("T-settings", "|T-settings", "", -1, ll_TRACE);
    unilog_Redirect("T-settings", "LightOPC", 0);
    opctoolkit::EndpointSettings s = opctoolkit::LoadEndpointSettings();
    const std::string file = dir.path() + "/opcua-endpoint.conf";
    EXPECT_EQ(s.problem, file + ", line 2 \"security = Rot13\": security \"Rot13\" is neither None nor Basic256Sha256");
    std::string text = ReadFile(dir.path() + "/T-settings.log");
    EXPECT_NE(text.find("ERROR T-settings: OPC UA endpoint settings " + file +
                        ", line 2 \"security = Rot13\": security \"Rot13\" is neither None nor Basic256Sha256; "
                        "the settings are refused and nothing is served until they are fixed"),
              std::string::npos)
        << text;
    // The endpoint is told, and refuses to serve.
    std::string json = opctoolkit::EndpointSettingsJson(s);
    // The quotes inside the problem come out escaped as \" in the JSON, so the endpoint receives
    // the whole message as one string.
    EXPECT_NE(json.find("\"problem\":\"" + file + ", line 2 \\\"security = Rot13\\\""), std::string::npos) << json;

    // A folder where the file should be cannot be read: refused too.
    setenv("MARLIN_OPCUA_SETTINGS", dir.path().c_str(), 1);
    EXPECT_NE(opctoolkit::ReadEndpointSettings().problem, "") << "a folder is no settings file";

    // Password hashes in a file others can read: served, with a warning.
    const std::string users = dir.path() + "/users.conf";
    WriteFile(users, "user = op:" + kHash + "\n");
    // Mode 0644 lets other users read the file. The settings still load without a problem, and
    // only a warning is logged.
    chmod(users.c_str(), 0644);
    setenv("MARLIN_OPCUA_SETTINGS", users.c_str(), 1);
    s = opctoolkit::LoadEndpointSettings();
    EXPECT_EQ(s.problem, "");
    EXPECT_NE(ReadFile(dir.path() + "/T-settings.log")
                  .find("WARNING T-settings: OPC UA endpoint settings: " + users +
                        " holds password hashes and other users of the machine can read it"),
              std::string::npos);
    // At mode 0600 the same file gives no warning.
    chmod(users.c_str(), 0600);
    EXPECT_EQ(opctoolkit::ReadEndpointSettings().warning, "");

    // A missing file is not an error: the defaults are used and nothing is refused.
    setenv("MARLIN_OPCUA_SETTINGS", (dir.path() + "/absent.conf").c_str(), 1);
    s = opctoolkit::LoadEndpointSettings();
    EXPECT_EQ(s.problem, "") << "a missing file means the defaults";
    EXPECT_EQ(s.port, 4840);
    unilog_Delete(log);
}

// DefaultPkiDir looks first at STATE_DIRECTORY, using only the first entry of its colon-separated
// list. It then tries XDG_STATE_HOME, then HOME with ".local/state", and appends
// "marlin/opcua-pki" in every case. The three variables are saved first and restored at the end so
// that later tests see the environment they started with.
TEST(EndpointSettings, TheEndpointsSettingsAndTheDefaultPkiFolder) {
    const char *keep[] = {"STATE_DIRECTORY", "XDG_STATE_HOME", "HOME"};
    std::map<std::string, std::string> saved;
    for (const char *k : keep)
        if (const char *v = std::getenv(k)) saved[k] = v;

    unsetenv("STATE_DIRECTORY");
    setenv("XDG_STATE_HOME", "/tmp/state", 1);
    setenv("HOME", "/home/op", 1);
    EXPECT_EQ(opctoolkit::DefaultPkiDir(), "/tmp/state/marlin/opcua-pki");
    unsetenv("XDG_STATE_HOME");
    EXPECT_EQ(opctoolkit::DefaultPkiDir(), "/home/op/.local/state/marlin/opcua-pki");
    setenv("STATE_DIRECTORY", "/var/lib/marlin:/var/lib/other", 1);
    EXPECT_EQ(opctoolkit::DefaultPkiDir(), "/var/lib/marlin/opcua-pki") << "systemd's StateDirectory=";

    // No pki key is given, so the JSON's pki is the default folder. STATE_DIRECTORY is still set
    // from above, which is why "/var/lib/marlin/opcua-pki" is expected.
    opctoolkit::EndpointSettings s;
    std::string error;
    ASSERT_TRUE(opctoolkit::ParseEndpointSettings("user = op:" + kHash + "\nanonymous_write = yes\nhostname = h\n", &s,
                                                  &error));
    // The session timeout is kept in seconds but sent in milliseconds: the default 180 s appears
    // as 180000. buildDate carries the OPCGATE_BUILD_DATE macro.
    std::string json = opctoolkit::EndpointSettingsJson(s);
    for (const std::string &part :
         {std::string("\"problem\":\"\""), std::string("\"port\":4840"), std::string("\"hostnames\":[\"h\"]"),
          std::string("\"anonymous\":true"), std::string("\"anonymousWrite\":true"),
          "\"users\":[{\"name\":\"op\",\"hash\":\"" + kHash + "\"}]",
          std::string("\"pki\":\"/var/lib/marlin/opcua-pki\""), std::string("\"maxSessions\":100"),
          std::string("\"maxConnections\":100"), std::string("\"maxSessionTimeoutMs\":180000"),
          std::string("\"maxSubscriptionsPerSession\":10"),
          std::string("\"buildDate\":\"") + OPCGATE_BUILD_DATE + "\""})
        EXPECT_NE(json.find(part), std::string::npos) << part << " in " << json;

    // A variable that had no value before the test is unset rather than left with the test's
    // value.
    for (const char *k : keep) {
        if (saved.count(k))
            setenv(k, saved[k].c_str(), 1);
        else
            unsetenv(k);
    }
}

// Golden status codes: node-opcua's StatusCodes table (an independent source).
TEST(UaMapping, DaQualitiesBecomeStatusCodes) {
    // Each case gives a 16-bit DA quality and the 32-bit status it must become. 193 and 194 differ
    // from 192 only in their low bits, and their statuses differ from good's only in the low word.
    // 0x1C0 has the same low byte as 192 and so maps to good as well.
    struct Case {
        uint16_t quality;
        uint32_t status;
    } cases[] =
        {
            {192, 0x00000000},   {216, 0x00960000}, {64, 0x40000000}, {68, 0x40900000}, {80, 0x40930000},
            {84, 0x40940000},    {88, 0x40950000},  {0, 0x80000000},  {4, 0x80890000},  {8, 0x808A0000},
            {12, 0x808B0000},    {16, 0x808C0000},  {20, 0x808D0000}, {24, 0x80310000}, {28, 0x808D0000},
            {32, 0x80320000},    {193, 0x00000500},  // good, limit low
            {194, 0x00000600},                       // good, limit high
            {3, 0x80000700},                         // bad, constant
            {200, 0x00000000},                       // good with a sub-status UA has no name for
            {72, 0x40000000},                        // uncertain likewise
            {128, 0x80000000},                       // the unused primary quality reads as bad
            {0x1C0, 0x00000000},                     // vendor bits are dropped
        };
    for (const Case &c : cases) EXPECT_EQ(loQualityToStatusCode(c.quality), c.status) << c.quality;
}

// Both signed 32-bit forms (VT_I4 and VT_INT) share one data type, as do both unsigned ones.
// VT_CY, VT_EMPTY and VT_ERROR all fall to the same number, 24.
TEST(UaMapping, VariantTypesBecomeDataTypes) {
    struct Case {
        VARTYPE vt;
        uint32_t dataType;
    } cases[] = {
        {VT_BOOL, 1},  {VT_I1, 2},  {VT_UI1, 3},  {VT_I2, 4},  {VT_UI2, 5},    {VT_I4, 6},
        {VT_INT, 6},   {VT_UI4, 7}, {VT_UINT, 7}, {VT_R4, 10}, {VT_R8, 11},    {VT_BSTR, 12},
        {VT_DATE, 13}, {VT_I8, 8},  {VT_UI8, 9},  {VT_CY, 24}, {VT_EMPTY, 24}, {VT_ERROR, 24},
    };
    for (const Case &c : cases) EXPECT_EQ(loDataTypeOf(c.vt), c.dataType) << c.vt;
}

// Out.Value appends each value with its type. Passing true as the second argument writes null,
// which In.Value reads back as VT_EMPTY. In then hands the values back in order and returns false
// once the bytes run out.
TEST(EndpointProtocol, ValuesSurviveTheWire) {
    VARIANT values[4];
    for (VARIANT &v : values) VariantInit(&v);
    values[0].vt = VT_R8;
    values[0].dblVal = -2.5;
    values[1].vt = VT_BSTR;
    values[1].bstrVal = SysAllocStringUtf8("Привет, мир");
    values[2].vt = VT_I8;
    values[2].llVal = -1234567890123LL;
    values[3].vt = VT_BOOL;
    values[3].boolVal = -1;
    opctoolkit::proto::Out out;
    for (const VARIANT &v : values) out.Value(v, false);
    out.Value(values[0], true);  // a bad value travels as null
    opctoolkit::proto::In in(out.Bytes().data(), out.Size());
    for (const VARIANT &v : values) {
        VARIANT back;
        VariantInit(&back);
        ASSERT_TRUE(in.Value(&back));
        ASSERT_EQ(back.vt, v.vt);
        if (v.vt == VT_BSTR)
            EXPECT_EQ(BstrToUtf8(back.bstrVal), "Привет, мир");
        else
            EXPECT_EQ(back.ullVal & (v.vt == VT_BOOL ? 0xFFFF : ~0ULL), v.ullVal & (v.vt == VT_BOOL ? 0xFFFF : ~0ULL));
        // Each read string is freshly allocated and must be freed here on every pass.
        VariantClear(&back);
    }
    VARIANT null;
    VariantInit(&null);
    ASSERT_TRUE(in.Value(&null));
    EXPECT_EQ(null.vt, VT_EMPTY);
    VARIANT none;
    VariantInit(&none);
    EXPECT_FALSE(in.Value(&none)) << "nothing left";
    // The first value is whole within these 14 bytes and the second, the string, is not. Value
    // succeeds once and then returns false.
    opctoolkit::proto::In cut(out.Bytes().data(), 14);  // a string cut short
    VARIANT partial;
    VariantInit(&partial);
    ASSERT_TRUE(cut.Value(&partial));
    EXPECT_FALSE(cut.Value(&partial));
    VariantClear(&partial);
    // Only values[1] holds an allocation (its BSTR). The double, integer and bool need no
    // clearing.
    VariantClear(&values[1]);
}

// Texts the settings carry come from a file and may be anything: the
// SETTINGS message stays valid JSON, bad UTF-8 becomes U+FFFD.
TEST(EndpointProtocol, TheSettingsMessageIsValidJsonWhateverItsTexts) {
    // Each text is put in the problem, a hostname and a user name. The message must parse as a
    // JSON object and give back the expected form, while the hash is left unchanged. Control
    // characters come back exactly, and a lone 0xFF or a two-byte lead cut off at the end each
    // become EF BF BD.
    struct Case {
        std::string text;
        std::string expected;  // as the endpoint reads it back
    } cases[] = {
        {"plain", "plain"},
        {"quote \" backslash \\ slash /", "quote \" backslash \\ slash /"},
        {"line\nbreak\ttab\x01\x1f", "line\nbreak\ttab\x01\x1f"},
        {"Привет, мир", "Привет, мир"},
        {"bad \xff byte", "bad \xEF\xBF\xBD byte"},
        {"cut \xD0", "cut \xEF\xBF\xBD"},
    };
    for (const Case &c : cases) {
        opctoolkit::EndpointSettings s;
        s.problem = c.text;
        s.hostnames = {c.text};
        s.logins = {{c.text, kHash}};
        const std::string json = opctoolkit::EndpointSettingsJson(s);
        // The third argument turns off exceptions, so invalid JSON gives a value that is not an
        // object, and the next check fails instead of throwing.
        const nlohmann::json back = nlohmann::json::parse(json, nullptr, false);
        ASSERT_TRUE(back.is_object()) << json;
        EXPECT_EQ(back["problem"], c.expected) << json;
        EXPECT_EQ(back["hostnames"][0], c.expected) << json;
        EXPECT_EQ(back["users"][0]["name"], c.expected) << json;
        EXPECT_EQ(back["users"][0]["hash"], kHash) << json;
    }
}

// READY carries the URLs the endpoint listens at; anything else from the
// child is a bad message, refused without a throw.
TEST(EndpointProtocol, AReadyMessageGivesItsUrlsOrIsRefused) {
    // Good messages are a JSON object whose "endpoints" member is an array of strings. Extra
    // members and spacing are allowed, and the URLs are joined with single spaces. Anything else
    // returns false: plain text, cut JSON, a top-level array, a missing or non-array member, a
    // non-string element, or bad UTF-8.
    struct Case {
        std::string text;
        bool good;
        std::string urls;
    } cases[] = {
        {R"({"endpoints":["opc.tcp://a:4840","opc.tcp://b:4841"]})", true, "opc.tcp://a:4840 opc.tcp://b:4841"},
        {R"( { "endpoints" : [ "opc.tcp://a:4840" ], "more": 1 } )", true, "opc.tcp://a:4840"},
        {R"({"endpoints":[]})", true, ""},
        {"opc.tcp://a:4840", false, ""},
        {"", false, ""},
        {R"({"endpoints":["opc.tcp://a:4840")", false, ""},
        {R"(["opc.tcp://a:4840"])", false, ""},
        {R"({"urls":["opc.tcp://a:4840"]})", false, ""},
        {R"({"endpoints":"opc.tcp://a:4840"})", false, ""},
        {R"({"endpoints":["opc.tcp://a:4840",7]})", false, ""},
        {"{\"endpoints\":[\"opc.tcp://\xff:4840\"]}", false, ""},
    };
    for (const Case &c : cases) {
        // A value no case expects, so the next check can show that a refused message leaves the
        // output alone.
        std::string urls = "untouched";
        EXPECT_EQ(opctoolkit::proto::ReadyUrls(c.text, &urls), c.good) << c.text;
        EXPECT_EQ(urls, c.good ? c.urls : "untouched") << c.text;
    }
}

namespace {

// A session's client: counts its references.
struct SessionClient final : IUnknown {
    // Starts at 1 for the test's own reference, so 2 means the session table holds one more.
    std::atomic<int> refs{1};
    HRESULT QueryInterface(REFIID, void **out) override {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return static_cast<ULONG>(++refs); }
    // Only counts: nothing is freed at zero, since the object lives on the test's stack.
    ULONG Release() override { return static_cast<ULONG>(--refs); }
};

// The server's class object: hands out `client` to whoever the call carries,
// and remembers who that was; refuses when `refuse` is set.
struct SessionFactory final : IClassFactory {
    // Every instance it hands out is this one client, so the client's count shows how many
    // sessions hold it.
    SessionClient *client = nullptr;
    bool refuse = false;
    std::string user;
    HRESULT QueryInterface(REFIID riid, void **out) override {
        *out = riid == IID_IUnknown || riid == IID_IClassFactory ? static_cast<IClassFactory *>(this) : nullptr;
        return *out ? S_OK : E_NOINTERFACE;
    }
    // Fixed counts, with no bookkeeping, since the factory outlives every registration made with
    // it.
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    HRESULT CreateInstance(IUnknown *, REFIID, void **out) override {
        // The caller's identity is read through CoQueryClientBlanket as UTF-16. When there is no
        // call context it is recorded as "(anonymous)". This happens before the refuse check, so
        // even a refused open records its user.
        void *privs = nullptr;
        user = CoQueryClientBlanket(nullptr, nullptr, nullptr, nullptr, nullptr, &privs, nullptr) == S_OK
                   ? Utf16ToUtf8(reinterpret_cast<const char16_t *>(privs))
                   : "(anonymous)";
        if (refuse) return E_ACCESSDENIED;
        client->AddRef();
        *out = client;
        return S_OK;
    }
    HRESULT LockServer(int32_t) override { return S_OK; }
};

// What the driver's write handler saw, and what it answers.
struct DriverWrites {
    // The driver's answer, stamped on every item of a write.
    HRESULT answer = S_OK;
    int calls = 0;
    loCaller caller{};
    loWriteItem item{};
    VARTYPE vt = VT_EMPTY;
};

// A function-local static gives the plain function WriteTags, which has no context pointer, a
// place to record into. It persists across tests, so each use resets it.
DriverWrites &Driver() {
    static DriverWrites writes;
    return writes;
}

// Records the caller, the first item and the first value's type only, and sets every item's
// tpError to the chosen answer. The return value stays 0, so a failure comes only through tpError.
int WriteTags(const loCaller *caller, unsigned count, loWriteItem *items, VARIANT *values) {
    DriverWrites &d = Driver();
    ++d.calls;
    d.caller = *caller;
    d.item = items[0];
    d.vt = values[0].vt;
    for (unsigned i = 0; i < count; ++i) items[i].tpError = d.answer;
    return 0;
}

const CLSID kSessionClsid = {0x0badcafe, 0x1234, 0x5678, {8, 7, 6, 5, 4, 3, 2, 1}};

}  // namespace

// COM must be initialised before CoRegisterClassObject, which otherwise returns
// CO_E_NOTINITIALIZED, as a later test shows. The table lives in an inner block so that its
// destructor runs before the class object is revoked and COM is uninitialised.
TEST(SessionTable, SessionsHoldTheirClientsAndWritesReachTheDriverAsThem) {
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    SessionClient bobsClient;
    SessionFactory factory;
    factory.client = &bobsClient;
    uint32_t cookie = 0;
    ASSERT_EQ(CoRegisterClassObject(kSessionClsid, &factory, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &cookie), S_OK);
    auto *service = reinterpret_cast<loService *>(&factory);  // only handed back in loCaller
    // Resets the shared record, so the call count below starts from zero.
    Driver() = DriverWrites{};
    {
        opctoolkit::SessionTable table(service, WriteTags);
        // Opening makes the session's client through the registered class object, inside a call
        // carrying "bob" as the caller.
        ASSERT_TRUE(table.Open(7, "bob", kSessionClsid));
        EXPECT_EQ(factory.user, "bob") << "the client is made inside a call that carries the session's user";
        EXPECT_EQ(bobsClient.refs, 2) << "the session holds a reference";

        VARIANT v;
        VariantInit(&v);
        v.vt = VT_I4;
        v.lVal = 5;
        const opctoolkit::WritableTag tag{3, 42, loAR_READABLE | loAR_WRITABLE, VT_I4};
        // The driver's answer as the client's status code.
        struct Answer {
            HRESULT driver;
            uint32_t status;
        } answers[] = {
            {S_OK, opctoolkit::kUaGood},
            {DISP_E_TYPEMISMATCH, opctoolkit::kUaBadTypeMismatch},
            {E_INVALIDARG, opctoolkit::kUaBadOutOfRange},
            {loE_NOCOMMUNICATION, opctoolkit::kUaBadNoCommunication},
            {E_FAIL, opctoolkit::kUaBadInternalError},
        };
        for (const Answer &a : answers) {
            Driver().answer = a.driver;
            // Each driver answer in turn comes back as its UA status. All five writes reach the
            // driver, so the call count below is 5.
            EXPECT_EQ(table.Write(7, tag, &v), a.status) << std::hex << a.driver;
        }
        const DriverWrites &seen = Driver();
        EXPECT_EQ(seen.calls, 5);
        EXPECT_EQ(seen.caller.ca_se, service);
        EXPECT_EQ(seen.caller.ca_client, &bobsClient) << "the driver sees the session's client";
        EXPECT_EQ(seen.item.tpRt, 42u);
        EXPECT_EQ(seen.item.tpTi, 3u);
        EXPECT_EQ(seen.vt, VT_I4);

        // Writes the driver never sees.
        Driver() = DriverWrites{};
        // A tag without loAR_WRITABLE, or whose type (VT_R8) differs from the value's (VT_I4), is
        // refused by the table itself. The call count stays 0.
        EXPECT_EQ(table.Write(7, opctoolkit::WritableTag{3, 42, loAR_READABLE, VT_I4}, &v),
                  opctoolkit::kUaBadNotWritable);
        EXPECT_EQ(table.Write(7, opctoolkit::WritableTag{3, 42, loAR_WRITABLE, VT_R8}, &v),
                  opctoolkit::kUaBadTypeMismatch);
        EXPECT_EQ(opctoolkit::SessionTable(service, nullptr).Write(7, tag, &v), opctoolkit::kUaBadNotWritable)
            << "a driver without a write handler";
        EXPECT_EQ(Driver().calls, 0);

        // A write from a session the table does not know reaches the driver
        // without a client.
        EXPECT_EQ(table.Write(99, tag, &v), opctoolkit::kUaGood);
        EXPECT_EQ(Driver().caller.ca_client, nullptr);

        // Reopening an id replaces its client; closing releases it.
        ASSERT_TRUE(table.Open(7, "", kSessionClsid));
        EXPECT_EQ(factory.user, "(anonymous)");
        EXPECT_EQ(bobsClient.refs, 2) << "the replaced client was released";
        table.Close(7);
        EXPECT_EQ(bobsClient.refs, 1);
        // A second close of the same id releases nothing, so the count does not fall below the
        // test's own reference.
        table.Close(7);  // closed already: nothing to release
        EXPECT_EQ(bobsClient.refs, 1);

        factory.refuse = true;
        // The factory returns E_ACCESSDENIED, so Open returns false and takes no reference.
        EXPECT_FALSE(table.Open(8, "eve", kSessionClsid)) << "the class object refused";
        factory.refuse = false;

        ASSERT_TRUE(table.Open(10, "a", kSessionClsid));
        ASSERT_TRUE(table.Open(11, "b", kSessionClsid));
        // Two open sessions, each holding a reference on top of the test's own.
        EXPECT_EQ(bobsClient.refs, 3);
        table.ReleaseAll("the test ends");
        EXPECT_EQ(bobsClient.refs, 1);
        // After the first ReleaseAll nothing is held, so a second one changes nothing.
        table.ReleaseAll("again");
        EXPECT_EQ(bobsClient.refs, 1);
    }
    EXPECT_EQ(CoRevokeClassObject(cookie), S_OK);
    CoUninitialize();
}

namespace {

// What the supervisor told of its processes. Serve reads the socket to its
// end, or returns false at once (a protocol fault) when faulty is set.
class RecordingHandler final : public opctoolkit::EndpointHandler {
public:
    // Both flags are set before Start.
    bool faulty = false;
    bool stopping = false;

    // first separates the initial start from the restarts that follow an end.
    void Started(const opctoolkit::SpawnedEndpoint &, bool first) override {
        std::lock_guard<std::mutex> lock(lock_);
        (first ? firstStarts_ : laterStarts_)++;
    }
    // Returning false at once stands for a protocol fault. Otherwise the socket is drained until
    // recv reports the peer closed (0) or an error.
    bool Serve(const opctoolkit::SpawnedEndpoint &child) override {
        if (faulty) return false;
        char buf[4096];
        while (recv(child.socket, buf, sizeof buf, 0) > 0) {
        }
        return true;
    }
    // Counts the end, stamps its time and wakes WaitForEnds. The return value is stopping, which
    // the tests set when no restart is wanted.
    bool Ended(const std::string &) override {
        std::lock_guard<std::mutex> lock(lock_);
        ++ends_;
        endedAt_ = std::chrono::steady_clock::now();
        wake_.notify_all();
        return stopping;
    }
    void Released() override {
        std::lock_guard<std::mutex> lock(lock_);
        ++releases_;
    }

    // The predicate guards against spurious wakeups. The result is false if n ends have not been
    // seen before the timeout.
    bool WaitForEnds(int n, std::chrono::seconds timeout) {
        std::unique_lock<std::mutex> lock(lock_);
        return wake_.wait_for(lock, timeout, [&] { return ends_ >= n; });
    }
    int FirstStarts() {
        std::lock_guard<std::mutex> lock(lock_);
        return firstStarts_;
    }
    int LaterStarts() {
        std::lock_guard<std::mutex> lock(lock_);
        return laterStarts_;
    }
    int Ends() {
        std::lock_guard<std::mutex> lock(lock_);
        return ends_;
    }
    int Releases() {
        std::lock_guard<std::mutex> lock(lock_);
        return releases_;
    }
    std::chrono::steady_clock::time_point EndedAt() {
        std::lock_guard<std::mutex> lock(lock_);
        return endedAt_;
    }

private:
    std::mutex lock_;
    std::condition_variable wake_;
    int firstStarts_ = 0;
    int laterStarts_ = 0;
    int ends_ = 0;
    int releases_ = 0;
    std::chrono::steady_clock::time_point endedAt_;
};

// A stand-in for node: a shell script that ignores its arguments.
std::string FakeNode(const TempDir &dir, const std::string &body) {
    const std::string path = dir.path() + "/fake-node";
    WriteFile(path, "#!/bin/sh\n" + body + "\n");
    chmod(path.c_str(), 0755);
    return path;
}

}  // namespace

// Start returns ENOENT when the program path does not exist, and the handler is told of neither a
// start nor an end.
TEST(EndpointSupervisor, AProgramThatCannotRunIsReportedAndNothingIsStarted) {
    TempDir dir;
    UseFolder(dir, "");
    RecordingHandler handler;
    opctoolkit::EndpointSupervisor supervisor(dir.path() + "/no-such-node", dir.path() + "/endpoint.js");
    EXPECT_EQ(supervisor.Start(&handler), ENOENT);
    EXPECT_EQ(handler.FirstStarts(), 0);
    EXPECT_EQ(handler.Ends(), 0);
}

// A process that ends on its own is started again, and again, until the
// service stops; each end is told once and released once.
TEST(EndpointSupervisor, AnEndpointThatEndsIsStartedAgainUntilTheServiceStops) {
    TempDir dir;
    UseFolder(dir, "");
    RecordingHandler handler;
    // "exit 3" ends each process at once, so waiting for two ends needs at least one restart.
    opctoolkit::EndpointSupervisor supervisor(FakeNode(dir, "exit 3"), dir.path() + "/endpoint.js");
    ASSERT_EQ(supervisor.Start(&handler), 0);
    EXPECT_EQ(handler.FirstStarts(), 1);
    ASSERT_TRUE(handler.WaitForEnds(2, std::chrono::seconds(10))) << "restarted after a second";
    EXPECT_GE(handler.LaterStarts(), 1);
    supervisor.Stop(std::chrono::seconds(5));
    supervisor.Join();
    EXPECT_EQ(handler.FirstStarts(), 1);
    // Each start is followed by exactly one end, and each end by one release, even when Stop ends
    // the last process.
    EXPECT_EQ(handler.Ends(), handler.FirstStarts() + handler.LaterStarts());
    EXPECT_EQ(handler.Releases(), handler.Ends());
}

// A protocol fault kills the process at once; a process that does not end
// when the service stops is killed by Stop.
TEST(EndpointSupervisor, AFaultyOrStuckEndpointIsKilled) {
    TempDir dir;
    UseFolder(dir, "");
    // trap '' TERM ignores SIGTERM. exec keeps that setting for sleep, since ignored signals stay
    // ignored across exec, so only a stronger signal ends the 30-second sleep.
    const std::string node = FakeNode(dir, "trap '' TERM\nexec sleep 30");
    {
        RecordingHandler handler;
        handler.faulty = true;
        handler.stopping = true;  // no restart: one process is enough
        opctoolkit::EndpointSupervisor supervisor(node, dir.path() + "/endpoint.js");
        const auto start = std::chrono::steady_clock::now();
        ASSERT_EQ(supervisor.Start(&handler), 0);
        ASSERT_TRUE(handler.WaitForEnds(1, std::chrono::seconds(10)));
        // Had the supervisor waited for the sleep to finish, the end would come after about 30 s.
        // The 5 s bound shows the fault ended it.
        EXPECT_LT(handler.EndedAt() - start, std::chrono::seconds(5)) << "killed, not waited for";
        supervisor.Stop(std::chrono::seconds(5));
        supervisor.Join();
    }
    {
        RecordingHandler handler;
        handler.stopping = true;
        opctoolkit::EndpointSupervisor supervisor(node, dir.path() + "/endpoint.js");
        ASSERT_EQ(supervisor.Start(&handler), 0);
        const auto start = std::chrono::steady_clock::now();
        // The process ignores SIGTERM, so finishing well under 5 s shows that Stop went on to kill
        // it once the 200 ms grace ran out.
        supervisor.Stop(std::chrono::milliseconds(200));
        supervisor.Join();
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
        EXPECT_EQ(handler.Ends(), 1);
        // stopping is set, so the one end leads to no restart.
        EXPECT_EQ(handler.LaterStarts(), 0);
    }
}

namespace {

struct CountingObject final : IClassFactory {
    // Starts at 0, so refs equals the references the class-object table and lookups hold.
    std::atomic<int> refs{0};
    HRESULT QueryInterface(REFIID riid, void **out) override {
        // Unlike SessionFactory, this adds a reference for each pointer handed out, so a lookup
        // leaves a count that the caller must release.
        if (riid == IID_IUnknown || riid == IID_IClassFactory) {
            *out = static_cast<IClassFactory *>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return static_cast<ULONG>(++refs); }
    ULONG Release() override { return static_cast<ULONG>(--refs); }
    // Only registration and lookup are tested, so no instance is ever made.
    HRESULT CreateInstance(IUnknown *, REFIID, void **) override { return E_NOTIMPL; }
    HRESULT LockServer(int32_t) override { return S_OK; }
};

const CLSID kTestClsid = {0x12345678, 0x1234, 0x5678, {1, 2, 3, 4, 5, 6, 7, 8}};

}  // namespace

// Initialisation is counted per thread. A second call in the same mode returns S_FALSE and counts.
// A call in the other mode fails with RPC_E_CHANGED_MODE and does not count, which is why two
// CoUninitialize calls bring the thread back to uninitialised. A new thread starts uninitialised.
TEST(ComLayer, InitialisationIsPerThreadAndCounted) {
    EXPECT_FALSE(CoIsInitialized());
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_FALSE);
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), RPC_E_CHANGED_MODE);
    std::thread([] { EXPECT_FALSE(CoIsInitialized()); }).join();
    CoUninitialize();
    EXPECT_TRUE(CoIsInitialized());
    CoUninitialize();
    EXPECT_FALSE(CoIsInitialized());
}

// Registration fails before initialisation. Once registered, the table holds one reference, and a
// second registration of the same CLSID is refused.
TEST(ComLayer, ClassObjectTableAndServerProcessCount) {
    CountingObject object;
    uint32_t cookie = 0;
    EXPECT_EQ(CoRegisterClassObject(kTestClsid, &object, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &cookie),
              CO_E_NOTINITIALIZED);
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    ASSERT_EQ(CoRegisterClassObject(kTestClsid, &object, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &cookie), S_OK);
    EXPECT_EQ(object.refs, 1) << "the table holds a reference";
    uint32_t second = 0;
    EXPECT_EQ(CoRegisterClassObject(kTestClsid, &object, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &second),
              CO_E_OBJISREG);

    void *out = nullptr;
    ASSERT_EQ(CoGetClassObject(kTestClsid, CLSCTX_LOCAL_SERVER, nullptr, IID_IClassFactory, &out), S_OK);
    EXPECT_EQ(out, static_cast<IClassFactory *>(&object));
    // The lookup added a reference through QueryInterface. Releasing it here brings the count back
    // to the table's one, so that revoking can be seen to reach 0.
    static_cast<IUnknown *>(out)->Release();
    EXPECT_EQ(CoGetClassObject(kTestClsid, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory, &out), REGDB_E_CLASSNOTREG)
        << "registered for local servers only";

    // The process count dropping to zero suspends the class objects registered so far.
    EXPECT_EQ(CoAddRefServerProcess(), 1u);
    EXPECT_EQ(CoReleaseServerProcess(), 0u);
    EXPECT_EQ(CoGetClassObject(kTestClsid, CLSCTX_LOCAL_SERVER, nullptr, IID_IClassFactory, &out),
              CO_E_SERVER_STOPPING);

    // Revoking drops the table's reference. The same cookie cannot be revoked twice, and the class
    // is no longer found.
    EXPECT_EQ(CoRevokeClassObject(cookie), S_OK);
    EXPECT_EQ(object.refs, 0);
    EXPECT_EQ(CoRevokeClassObject(cookie), CO_E_OBJNOTREG);
    EXPECT_EQ(CoGetClassObject(kTestClsid, CLSCTX_LOCAL_SERVER, nullptr, IID_IClassFactory, &out), REGDB_E_CLASSNOTREG);
    CoUninitialize();
}

// CoQueryClientBlanket succeeds only inside a CoCallScope with a non-empty name, and privs then
// points to that name as UTF-16. A nested scope with an empty name hides the outer identity until
// it ends, after which the outer one is seen again.
TEST(ComLayer, ClientIdentityOnlyInsideACall) {
    void *privs = nullptr;
    EXPECT_EQ(CoQueryClientBlanket(nullptr, nullptr, nullptr, nullptr, nullptr, &privs, nullptr), RPC_E_NO_CONTEXT);
    {
        CoCallScope call("оператор");
        ASSERT_EQ(CoQueryClientBlanket(nullptr, nullptr, nullptr, nullptr, nullptr, &privs, nullptr), S_OK);
        EXPECT_EQ(Utf16ToUtf8(reinterpret_cast<const char16_t *>(privs)), "оператор");
        {
            CoCallScope anonymous("");
            EXPECT_EQ(CoQueryClientBlanket(nullptr, nullptr, nullptr, nullptr, nullptr, &privs, nullptr),
                      RPC_E_NO_CONTEXT);
        }
        EXPECT_EQ(CoQueryClientBlanket(nullptr, nullptr, nullptr, nullptr, nullptr, &privs, nullptr), S_OK);
    }
    EXPECT_EQ(CoQueryClientBlanket(nullptr, nullptr, nullptr, nullptr, nullptr, &privs, nullptr), RPC_E_NO_CONTEXT);
}

// GuidFromString accepts the form with or without braces, in either case. It refuses a last group
// one digit short and a wrong separator. GuidToString writes uppercase with braces, and Data4[7]
// holds the final byte.
TEST(ComLayer, GuidText) {
    GUID g{};
    ASSERT_TRUE(GuidFromString("{BE2ED36E-90E9-4918-B815-825E8E970C2F}", &g));
    EXPECT_EQ(g.Data1, 0xBE2ED36Eu);
    EXPECT_EQ(g.Data2, 0x90E9);
    EXPECT_EQ(g.Data4[7], 0x2F);
    EXPECT_EQ(GuidToString(g), "{BE2ED36E-90E9-4918-B815-825E8E970C2F}");
    EXPECT_TRUE(GuidFromString("be2ed36e-90e9-4918-b815-825e8e970c2f", &g));
    EXPECT_FALSE(GuidFromString("{BE2ED36E-90E9-4918-B815-825E8E970C2}", &g));
    EXPECT_FALSE(GuidFromString("{BE2ED36E+90E9-4918-B815-825E8E970C2F}", &g));
}
