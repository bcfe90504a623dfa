// The OPC UA endpoint's security, limits, identity and robustness, through
// a real client (node-opcua's, tests/opcgate/ua_client.js): bad writes are
// refused and change nothing; every tag name is served on its own;
// unknown, expired and not yet valid client certificates are refused and
// the project's command trusts one; anonymous sessions read but write only
// when the settings say so, users log in with salted hashes and their writes
// are logged by name; a bad settings file serves nothing; 60 sessions at
// once; an unusable certificate folder ends the endpoint at once; the server
// certificate is made for the server and made anew when its ApplicationUri
// changes; the limits and host names of the settings file apply.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <iterator>
#include <map>
#include <regex>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "opcgate.h"
#include "test_support.h"
#include "variant.h"

using namespace opcgate_test;
using Clock = std::chrono::steady_clock;

namespace {

// Builds the client URL for the local address and the given port.
std::string Url(int port) { return "opc.tcp://127.0.0.1:" + std::to_string(port); }

// A JSON string (the names here need no escapes beyond these).
std::string J(const std::string &s) {
    std::string out = "\"";
    for (char c : s) {
        // Only the quote and the backslash are escaped. Control characters pass through unchanged,
        // which the test names do not contain.
        if (c == '"' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    return out + "\"";
}

// Converts a UTF-16 tag name to UTF-8 for JSON and for failure messages.
std::string U8(const char16_t *s) { return Utf16ToUtf8(std::u16string_view(s)); }

// With the default empty node, this returns the first line of the op whatever its node.
const std::string *FindLine(const NodeRun &run, const std::string &op, const std::string &node = "") {
    for (const std::string &l : run.lines)
        if (JsonField(l, "op") == op && (node.empty() || JsonField(l, "node") == node)) return &l;
    return nullptr;
}

// Keeps every line of the op in output order. The write tests pair the i-th write line with the
// i-th value line, so that order matters.
std::vector<std::string> Lines(const NodeRun &run, const std::string &op) {
    std::vector<std::string> out;
    for (const std::string &l : run.lines)
        if (JsonField(l, "op") == op) out.push_back(l);
    return out;
}

// Publishes with quality 192 and sets only the union member for the types handled here. Any other
// type is sent with its value left zeroed.
void Publish(const char16_t *name, VARTYPE vt, double number, const char *text = nullptr) {
    TagRecord r{};
    r.value.vt = vt;
    r.quality = 192;
    switch (vt) {
    // Any non-zero number becomes -1, the VARIANT true.
    case VT_BOOL: r.value.boolVal = number != 0 ? -1 : 0; break;
    case VT_I4: r.value.lVal = static_cast<int32_t>(number); break;
    case VT_R8: r.value.dblVal = number; break;
    // A null text becomes the empty string.
    case VT_BSTR: r.value.bstrVal = SysAllocStringUtf8(text ? text : ""); break;
    default: break;
    }
    EXPECT_EQ(UpdateTag(N(name), r), 0) << U8(name);
    // The local BSTR is freed right after UpdateTag, so a string tag is never given a string it
    // must not keep.
    if (vt == VT_BSTR) SysFreeString(r.value.bstrVal);
}

// The table's value of a tag as text: "true"/"false", a number, or the string.
std::string TableValue(const char16_t *name) {
    // Returns "(no tag)" when GetTagValue fails. A type not listed below comes back as "(type N)",
    // so a test can spot a type change.
    VARIANT v;
    VariantInit(&v);
    if (GetTagValue(N(name), &v) != 0) return "(no tag)";
    std::string s;
    switch (v.vt) {
    case VT_BOOL: s = v.boolVal ? "true" : "false"; break;
    case VT_I4: s = std::to_string(v.lVal); break;
    case VT_R8: {
        char buf[32];
        // %g keeps up to six significant digits without trailing zeros, so 3.25 prints as "3.25"
        // and 2.5 as "2.5", matching the expected text.
        std::snprintf(buf, sizeof buf, "%g", v.dblVal);
        s = buf;
        break;
    }
    case VT_BSTR: s = BstrToUtf8(v.bstrVal); break;
    // VariantClear frees the BSTR copy that GetTagValue returned.
    default: s = "(type " + std::to_string(v.vt) + ")";
    }
    VariantClear(&v);
    return s;
}

// Waits until the endpoint has said it listens `count` times in all.
void WaitListening(const std::string &toolkitLog, int count) {
    // The whole log is read each time, and every "listening" line seen so far is counted. A
    // restart within one test therefore waits for a total of 2, not 1.
    size_t seen = 0;
    // 3000 tries, 20 ms apart, give the endpoint about 60 s to start listening.
    for (int i = 0; i < 3000; ++i) {
        std::string text = ReadFile(toolkitLog);
        seen = 0;
        for (size_t at = text.find("OPC UA endpoint listening"); at != std::string::npos;
             at = text.find("OPC UA endpoint listening", at + 1))
            ++seen;
        if (seen >= static_cast<size_t>(count)) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Fails the test with the full log, but does not end the caller, so later asserts in the
    // caller still run.
    FAIL() << "the endpoint does not listen: " << ReadFile(toolkitLog);
}

// Starts the service on the settings and waits until the endpoint serves.
void StartServing(const std::string &toolkitLog, int count = 1) {
    // The settings must be written by UseFolder before this call.
    ASSERT_EQ(StartServer(100, nullptr, nullptr), 0);
    WaitListening(toolkitLog, count);
}

size_t Count(const std::string &text, const std::string &what) {
    size_t n = 0;
    // Each search resumes one character after the last match, so overlapping matches are also
    // counted.
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// Files of a folder whose names contain text.
std::vector<std::string> FilesWith(const std::string &folder, const std::string &text) {
    // Returns bare file names, not paths. An unreadable or missing folder gives an empty list, and
    // "." and ".." are included when they contain the text.
    std::vector<std::string> found;
    if (DIR *d = opendir(folder.c_str())) {
        while (dirent *e = readdir(d))
            if (std::string(e->d_name).find(text) != std::string::npos) found.push_back(e->d_name);
        closedir(d);
    }
    return found;
}

std::string HostName() {
    char buf[256] = {};
    // One byte is held back and the buffer is zeroed, so the name stays terminated even when it is
    // cut short.
    gethostname(buf, sizeof buf - 1);
    return buf;
}

// Each test gets a fresh temporary folder, a free port, and its own pki folder in that temporary
// folder. `dir` is declared first because the later members are built from `dir.path()`.
struct Fixture : ::testing::Test {
    TempDir dir;
    int port = FreePort();
    std::string toolkitLog = dir.path() + "/LOPC-exe.log";
    std::string pki = dir.path() + "/pki";

    // Clear before the test starts, so tags left by an earlier test do not leak into this one.
    void SetUp() override { Clear(); }
    // StopServer runs even after a failed assert, so no endpoint process outlives its test.
    void TearDown() override {
        StopServer();
        Clear();
    }
    std::string Base() const { return "port = " + std::to_string(port) + "\npki = " + pki + "\n"; }
};

// A salted hash of "secret".
constexpr const char *kSecretHash =
    "$scrypt$ln=14,r=8,p=1$ESbbYXUc05EaYZJZXnNvnA$MCVEVIEiKvYV88GQmJK7ANjHu+8+tm7+qB8STsjQfpU";

}  // namespace

// ---- writes --------------------------------------------------------------

TEST_F(Fixture, BadWritesAreRefusedAndLeaveTheNodeAndTheTableAsTheyWere) {
    // Anonymous writes are allowed, so every refusal below comes from checking the value, not from
    // access rights.
    UseFolder(dir, Base() + "anonymous_write = yes\n");
    ASSERT_EQ(AddTag(N(u"W.Bool"), VT_BOOL), 0);
    ASSERT_EQ(AddTag(N(u"W.I4"), VT_I4), 0);
    ASSERT_EQ(AddTag(N(u"W.Dbl"), VT_R8), 0);
    ASSERT_EQ(AddTag(N(u"W.Str"), VT_BSTR), 0);
    // I8 and U8 are not published; they get values only from the 64-bit writes at the end.
    ASSERT_EQ(AddTag(N(u"W.I8"), VT_I8), 0);
    ASSERT_EQ(AddTag(N(u"W.U8"), VT_UI8), 0);
    Publish(u"W.Bool", VT_BOOL, 1);
    Publish(u"W.I4", VT_I4, 41);
    Publish(u"W.Dbl", VT_R8, 3.25);
    Publish(u"W.Str", VT_BSTR, 0, "orig");
    StartServing(toolkitLog);

    // Each row holds a label, the node, the declared data type, the JSON value, extra fields of
    // the write, and the expected status. Arrays are refused even when they hold one element,
    // other scalar types are refused even when convertible, and any status code or time stamp is
    // refused.
    struct Bad {
        const char *what, *node, *dataType, *value, *extra, *status;
    } bad[] = {
        {"Boolean array of one", "W.Bool", "Boolean", "[false]", R"("arrayType":"Array")", "BadTypeMismatch"},
        {"Boolean array of two", "W.Bool", "Boolean", "[false,true]", R"("arrayType":"Array")", "BadTypeMismatch"},
        {"Int32 to a Boolean", "W.Bool", "Int32", "0", "", "BadTypeMismatch"},
        {"Boolean with a StatusCode", "W.Bool", "Boolean", "false", R"("statusCode":1073741824)",
         "BadWriteNotSupported"},
        {"Boolean with a SourceTimestamp", "W.Bool", "Boolean", "false", R"("sourceTimestamp":"2024-01-01T00:00:00Z")",
         "BadWriteNotSupported"},
        {"Boolean with a ServerTimestamp", "W.Bool", "Boolean", "false", R"("serverTimestamp":"2024-01-01T00:00:00Z")",
         "BadWriteNotSupported"},
        {"Int32 array of two", "W.I4", "Int32", "[1,2]", R"("arrayType":"Array")", "BadTypeMismatch"},
        {"Int32 array of one", "W.I4", "Int32", "[5]", R"("arrayType":"Array")", "BadTypeMismatch"},
        {"Double to an Int32", "W.I4", "Double", "5", "", "BadTypeMismatch"},
        {"Int16 to an Int32", "W.I4", "Int16", "5", "", "BadTypeMismatch"},
        {"Int32 with a Bad StatusCode", "W.I4", "Int32", "5", R"("statusCode":2147483648)", "BadWriteNotSupported"},
        {"Float to a Double", "W.Dbl", "Float", "1.5", "", "BadTypeMismatch"},
        {"Double array of one", "W.Dbl", "Double", "[1.5]", R"("arrayType":"Array")", "BadTypeMismatch"},
        {"String array of one", "W.Str", "String", R"(["x"])", R"("arrayType":"Array")", "BadTypeMismatch"},
        {"String with a SourceTimestamp", "W.Str", "String", R"("x")", R"("sourceTimestamp":"2024-01-01T00:00:00Z")",
         "BadWriteNotSupported"},
        {"NaN to a Double", "W.Dbl", "Double", R"("NaN")", "", "BadOutOfRange"},
        {"Infinity to a Double", "W.Dbl", "Double", R"("Infinity")", "", "BadOutOfRange"},
        {"-Infinity to a Double", "W.Dbl", "Double", R"("-Infinity")", "", "BadOutOfRange"},
    };
    // After each write a values op reads the same node, so `values[i]` shows that node's state
    // right after write i.
    std::string ops = "[";
    for (const Bad &b : bad) {
        // The comma is added only after the opening "[". The first row gives
        // {"op":"write","node":"ns=1;s=W.Bool","dataType":"Boolean","value":[false],"arrayType":"Array"},
        // and a row with no extra field ends after its value.
        ops += std::string(ops.size() > 1 ? "," : "") + R"({"op":"write","node":"ns=1;s=)" + b.node +
               R"(","dataType":")" + b.dataType + R"(","value":)" + b.value + (*b.extra ? "," : "") + b.extra + "}";
        ops += R"(,{"op":"values","nodes":["ns=1;s=)" + std::string(b.node) + R"("]})";
    }
    ops += "]";
    NodeRun run = RunClient({Url(port), ops});
    // When the run fails, the last client line shows where it stopped.
    ASSERT_EQ(run.status, 0) << (run.lines.empty() ? "" : run.lines.back());
    std::vector<std::string> writes = Lines(run, "write"), values = Lines(run, "value");
    ASSERT_EQ(writes.size(), std::size(bad));
    ASSERT_EQ(values.size(), std::size(bad));
    // These are the values as JSON, which the client shows, so the string is quoted here.
    // TableValue below gives the same string without quotes.
    const std::map<std::string, std::string> before = {
        {"W.Bool", "true"}, {"W.I4", "41"}, {"W.Dbl", "3.25"}, {"W.Str", "\"orig\""}};
    for (size_t i = 0; i < std::size(bad); ++i) {
        SCOPED_TRACE(bad[i].what);
        EXPECT_EQ(JsonField(writes[i], "status"), bad[i].status) << writes[i];
        // The trailing comma anchors the match, so "41" cannot match "415".
        EXPECT_NE(values[i].find("\"value\":" + before.at(bad[i].node) + ","), std::string::npos)
            << "the node is as it was: " << values[i];
    }
    // The table must hold the published values after all eighteen refusals.
    EXPECT_EQ(TableValue(u"W.Bool"), "true");
    EXPECT_EQ(TableValue(u"W.I4"), "41");
    EXPECT_EQ(TableValue(u"W.Dbl"), "3.25");
    EXPECT_EQ(TableValue(u"W.Str"), "orig");
    // Every refusal is in the log file, whatever its kind.
    EXPECT_TRUE(WaitForText(toolkitLog, "write by anonymous to \"W.I4\" refused: BadTypeMismatch", 5000));
    EXPECT_TRUE(WaitForText(toolkitLog, "write by anonymous to \"W.Dbl\" refused: BadOutOfRange", 5000));
    EXPECT_TRUE(WaitForText(toolkitLog, "write by anonymous to \"W.Str\" refused: BadWriteNotSupported", 5000));

    // A good write after all of them still goes through; 64-bit ones are
    // answered (the value is a pair of numbers) and logged.
    NodeRun good = RunClient({Url(port), R"([
        {"op":"write","node":"ns=1;s=W.Bool","dataType":"Boolean","value":false},
        {"op":"write","node":"ns=1;s=W.I4","dataType":"Int32","value":7},
        {"op":"write","node":"ns=1;s=W.I8","dataType":"Int64","arrayType":"Scalar","value":[4294967295,4294967291]},
        {"op":"write","node":"ns=1;s=W.U8","dataType":"UInt64","arrayType":"Scalar","value":[1,5]},
        {"op":"values","nodes":["ns=1;s=W.Bool","ns=1;s=W.I4"]}])"});
    ASSERT_EQ(good.status, 0) << (good.lines.empty() ? "" : good.lines.back());
    // Four write lines come from four writes, and every one is Good.
    ASSERT_EQ(Lines(good, "write").size(), 4u);
    for (const std::string &w : Lines(good, "write")) EXPECT_EQ(JsonField(w, "status"), "Good") << w;
    // The pair is high word then low word: 4294967295 is all ones and 4294967291 is 0xFFFFFFFB,
    // which together are the 64-bit -5 the log shows.
    EXPECT_TRUE(WaitForText(toolkitLog, "endpoint: write by anonymous: \"W.I8\" = -5", 5000));
    // [1,5] as UInt64 is 1 × 4294967296 + 5 = 4294967301.
    EXPECT_TRUE(WaitForText(toolkitLog, "endpoint: write by anonymous: \"W.U8\" = 4294967301", 5000));
    EXPECT_EQ(JsonField(*FindLine(good, "value", "ns=1;s=W.I4"), "value"), "7");
    // The good writes reach the table and are logged with the anonymous writer's name.
    EXPECT_EQ(TableValue(u"W.Bool"), "false");
    EXPECT_EQ(TableValue(u"W.I4"), "7");
    EXPECT_TRUE(WaitForText(toolkitLog, "endpoint: write by anonymous: \"W.I4\" = 7", 5000));
    EXPECT_TRUE(WaitForText(toolkitLog, "endpoint: write by anonymous: \"W.Bool\" = false", 5000));
}

// ---- names ---------------------------------------------------------------

TEST_F(Fixture, EveryTagIsServedOrRefusedOnItsOwn) {
    // No anonymous_write is needed, because this test only reads.
    UseFolder(dir, Base());
    // Names that clash with a folder, have empty parts, carry NodeId or
    // browse name syntax, or are not ASCII, then ordinary ones: every later
    // tag is served as well as these.
    std::vector<std::u16string> names = {u"X.",       u"X.Y",       u"A..B",         u"T;x",   u"Кириллица.Тег",
                                         u"Grp.Dev",  u"Grp.Dev.Z", u"1:Colon.Name", u".Lead", u"Trail..",
                                         u"ns=1;s=Q", u"X.Y.Z"};
    // 300 ordinary names follow the unusual ones. If one unusual name broke the registration of
    // the tags after it, reads of these would fail.
    for (int i = 0; i < 300; ++i) {
        std::string n = "Many.T" + std::to_string(i);
        names.emplace_back(n.begin(), n.end());
    }
    for (size_t i = 0; i < names.size(); ++i) {
        ASSERT_EQ(AddTag(N(names[i].c_str()), VT_I4), 0) << U8(names[i].c_str());
        // Each tag's value is its index, so each read line can be matched to the name it belongs
        // to.
        Publish(names[i].c_str(), VT_I4, static_cast<double>(i));
    }
    StartServing(toolkitLog);

    std::string ops = R"([{"op":"values","nodes":[)";
    // Every name is sent as a JSON string inside an ns=1 string NodeId, with J escaping any quote
    // or backslash.
    for (size_t i = 0; i < names.size(); ++i) ops += (i ? "," : "") + J("ns=1;s=" + U8(names[i].c_str()));
    ops += "]}]";
    NodeRun run = RunClient({Url(port), ops});
    ASSERT_EQ(run.status, 0);
    std::vector<std::string> values = Lines(run, "value");
    // The values come back one line per node, in request order.
    ASSERT_EQ(values.size(), names.size());
    for (size_t i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(U8(names[i].c_str()));
        EXPECT_EQ(JsonField(values[i], "status"), "Good") << values[i];
        EXPECT_EQ(JsonField(values[i], "value"), std::to_string(i)) << values[i];
    }
    // No tag may be left out, so the log must not say "is not served" for any name.
    EXPECT_EQ(ReadFile(toolkitLog).find("is not served"), std::string::npos) << ReadFile(toolkitLog);

    // The browse tree: the folder X holds Y (a tag) and the folder X.Y; the
    // tag X. stays at the top, beside the folder.
    NodeRun tree = RunClient({Url(port), R"([{"op":"browse","node":"ns=2;s=X"},{"op":"browse","node":"ns=0;i=85"}])"});
    ASSERT_EQ(tree.status, 0);
    ASSERT_EQ(tree.lines.size(), 2u);
    // The tag X.Y and the folder X.Y share the browse name Y but live in different namespaces,
    // ns=1 and ns=2, so both can coexist under X.
    EXPECT_NE(tree.lines[0].find(R"("browseName":"Y","nodeId":"ns=1;s=X.Y","nodeClass":"Variable")"), std::string::npos)
        << tree.lines[0];
    EXPECT_NE(tree.lines[0].find(R"("browseName":"Y","nodeId":"ns=2;s=X.Y","nodeClass":"Object")"), std::string::npos)
        << tree.lines[0];
    // The tag "X." keeps its whole name as browse name and stays at the top, beside the folder X.
    EXPECT_NE(tree.lines[1].find(R"("browseName":"X.","nodeId":"ns=1;s=X.","nodeClass":"Variable")"), std::string::npos)
        << tree.lines[1];
}

// ---- logins and writes by user -------------------------------------------

TEST_F(Fixture, AnonymousSessionsReadButWriteOnlyWhenTheSettingsSaySo) {
    // A user line made by the project's command.
    NodeRun made = RunAdmin({"user", "bob"}, "pa55 word\n");
    // The command reads the password from standard input (a space in it is kept) and prints
    // exactly one settings line.
    ASSERT_EQ(made.status, 0);
    ASSERT_EQ(made.lines.size(), 1u);
    const std::string bobLine = made.lines[0];
    // `rfind` from position 0 is a prefix test: the line must start with the user's name and the
    // scrypt parameters.
    EXPECT_EQ(bobLine.rfind("user = bob:$scrypt$ln=14,r=8,p=1$", 0), 0u) << bobLine;

    // Two users, bob and alice, and no anonymous_write line, so anonymous sessions may read but
    // not write.
    UseFolder(dir, Base() + bobLine + "\nuser = alice:" + kSecretHash + "\n");
    ASSERT_EQ(AddTag(N(u"G.I4"), VT_I4), 0);
    Publish(u"G.I4", VT_I4, 1);
    StartServing(toolkitLog);

    NodeRun anonymous = RunClient({Url(port), R"([
        {"op":"write","node":"ns=1;s=G.I4","dataType":"Int32","value":5},
        {"op":"read","nodes":["ns=1;s=G.I4"]}])"});
    ASSERT_EQ(anonymous.status, 0);
    // The anonymous write is refused for access, not for its value.
    EXPECT_EQ(JsonField(*FindLine(anonymous, "write"), "status"), "BadUserAccessDenied");
    const std::string *read = FindLine(anonymous, "value");
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(JsonField(*read, "value"), "1");
    EXPECT_EQ(JsonField(*read, "accessLevel"), "3");
    // accessLevel stays 3 for the node, while userAccessLevel tells the anonymous session that it
    // may only read.
    EXPECT_EQ(JsonField(*read, "userAccessLevel"), "1") << "an anonymous session sees the tag read-only";
    EXPECT_EQ(TableValue(u"G.I4"), "1");
    EXPECT_TRUE(WaitForText(toolkitLog, "write by anonymous to \"G.I4\" refused: BadUserAccessDenied", 5000));

    // Users log in on a signed channel (the settings offer Basic256Sha256).
    const std::string clientPki = dir.path() + "/client-pki";
    // The signed sessions below use the client folder that TrustClient prepares under the name
    // "users".
    ASSERT_TRUE(TrustClient(port, pki, clientPki, "users"));
    NodeRun bob = RunClient({Url(port), R"([
        {"op":"write","node":"ns=1;s=G.I4","dataType":"Int32","value":6},
        {"op":"read","nodes":["ns=1;s=G.I4"]}])",
                             Secure(clientPki, "users", R"("user":"bob","password":"pa55 word")")});
    ASSERT_EQ(bob.status, 0);
    EXPECT_EQ(JsonField(*FindLine(bob, "write"), "status"), "Good");
    // Once logged in as bob, the session sees the node as writable.
    EXPECT_EQ(JsonField(*FindLine(bob, "value"), "userAccessLevel"), "3");
    EXPECT_EQ(TableValue(u"G.I4"), "6");
    EXPECT_TRUE(WaitForText(toolkitLog, "endpoint: write by \"bob\": \"G.I4\" = 6", 5000));

    NodeRun alice = RunClient({Url(port), R"([{"op":"write","node":"ns=1;s=G.I4","dataType":"Int32","value":-3}])",
                               Secure(clientPki, "users", R"("user":"alice","password":"secret")")});
    ASSERT_EQ(alice.status, 0);
    EXPECT_EQ(JsonField(*FindLine(alice, "write"), "status"), "Good");
    EXPECT_EQ(TableValue(u"G.I4"), "-3");
    EXPECT_TRUE(WaitForText(toolkitLog, "endpoint: write by \"alice\": \"G.I4\" = -3", 5000));

    // A password that differs in one character fails the login, and the log names the reason.
    NodeRun wrong = RunClient({Url(port), "[]", Secure(clientPki, "users", R"("user":"bob","password":"pa55 w0rd")")});
    EXPECT_NE(wrong.status, 0);
    EXPECT_TRUE(WaitForText(toolkitLog, "login as \"bob\" refused: wrong password", 5000));
    // An unknown user gets a different reason in the log than a wrong password.
    NodeRun nobody = RunClient({Url(port), "[]", Secure(clientPki, "users", R"("user":"eve","password":"secret")")});
    EXPECT_NE(nobody.status, 0);
    EXPECT_TRUE(WaitForText(toolkitLog, "login as \"eve\" refused: no such user", 5000));
    ASSERT_EQ(StopServer(), 0);

    // anonymous_write = yes lets anonymous sessions write.
    UseFolder(dir, Base() + "anonymous_write = yes\n");
    // The log still holds the first listening line, so the wait is for a total of 2.
    StartServing(toolkitLog, 2);
    NodeRun allowed = RunClient({Url(port), R"([{"op":"write","node":"ns=1;s=G.I4","dataType":"Int32","value":8},
        {"op":"read","nodes":["ns=1;s=G.I4"]}])"});
    ASSERT_EQ(allowed.status, 0);
    EXPECT_EQ(JsonField(*FindLine(allowed, "write"), "status"), "Good");
    EXPECT_EQ(JsonField(*FindLine(allowed, "value"), "userAccessLevel"), "3");
    EXPECT_EQ(TableValue(u"G.I4"), "8");
    EXPECT_TRUE(WaitForText(toolkitLog, "endpoint: write by anonymous: \"G.I4\" = 8", 5000));
}

TEST_F(Fixture, UserNamesNeedASignedChannelAndTheirFailuresAreEscapedBoundedAndSlowed) {
    // Only user bob is set up, and there is no anonymous_write.
    UseFolder(dir, Base() + "user = bob:" + kSecretHash + "\n");
    ASSERT_EQ(AddTag(N(u"U.I4"), VT_I4), 0);
    StartServing(toolkitLog);

    // The None endpoint offers anonymous logins only; a user name on it fails.
    NodeRun endpoints = RunClient({Url(port), R"([{"op":"endpoints"}])"});
    ASSERT_EQ(endpoints.status, 0);
    const std::string *listed = FindLine(endpoints, "endpoints");
    ASSERT_NE(listed, nullptr);
    // The None endpoint lists Anonymous only, while SignAndEncrypt lists UserName and Anonymous.
    EXPECT_NE(listed->find(R"({"policy":"None","mode":"None","tokens":["Anonymous"]})"), std::string::npos) << *listed;
    EXPECT_NE(listed->find(R"("mode":"SignAndEncrypt","tokens":["UserName","Anonymous"])"), std::string::npos)
        << *listed;
    // With maxRetry 0, a user name sent on the None channel fails at once instead of being
    // retried.
    EXPECT_NE(RunClient({Url(port), "[]", R"({"user":"bob","password":"secret","maxRetry":0})"}).status, 0);

    // Names chosen to forge a line and to fill the log: escaped and cut.
    const std::string clientPki = dir.path() + "/client-pki";
    ASSERT_TRUE(TrustClient(port, pki, clientPki, "guess"));
    // The raw string keeps the backslash-quote pairs as they are. Preceded by the \n in the user
    // name, it would look like a log line of its own if the newline were written unescaped.
    const std::string forged =
        R"(2026-01-01 00:00:00.000 MESSAGE LOPC-exe: endpoint: write by \"operator\": \"U.I4\" = 1)";
    EXPECT_NE(RunClient({Url(port), "[]",
                         Secure(clientPki, "guess", R"("user":"mallory\n)" + forged + R"(","password":"x")")})
                  .status,
              0);
    // The log keeps the start of the name and counts the rest: 1048576 − 1048448 leaves 128
    // characters written.
    EXPECT_NE(
        RunClient({Url(port), "[]", Secure(clientPki, "guess", R"("user":"A","userRepeat":1048576,"password":"x")")})
            .status,
        0);
    // The newline appears in the log as the two characters backslash and n.
    EXPECT_TRUE(WaitForText(toolkitLog, R"(login as "mallory\n2026-01-01 00:00:00.000 MESSAGE)", 5000))
        << ReadFile(toolkitLog);
    EXPECT_TRUE(WaitForText(toolkitLog, "AAAA...(1048448 more characters)\" refused: no such user", 5000));
    const std::string text = ReadFile(toolkitLog);
    // The forged text must never begin a line of the log.
    EXPECT_EQ(text.find("\n2026-01-01 00:00:00.000 MESSAGE"), std::string::npos) << "no forged line";
    // The whole log stays under 64 KiB even after a name of 1 MiB.
    EXPECT_LT(text.size(), 64u * 1024) << "a 1 MiB name takes a bounded line";

    // Guessing: two failures so far; the fifth and later are answered ever
    // later, and the right password still logs in, after its delay.
    NodeRun guesses =
        RunClient({Url(port), R"([{"op":"logins","user":"bob","passwords":["a","b","c","d","e","secret"]}])",
                   Secure(clientPki, "guess")});
    // With the right password last, the run succeeds, and its logins line holds the six attempts.
    ASSERT_EQ(guesses.status, 0) << (guesses.lines.empty() ? "" : guesses.lines.back());
    const std::string *logins = FindLine(guesses, "logins");
    ASSERT_NE(logins, nullptr);
    std::vector<std::pair<bool, long>> tries;
    // Takes one (ok, ms) pair from each {"ok":…,"ms":…} object, in attempt order.
    std::regex one(R"(\{"ok":(true|false),"ms":(\d+)\})");
    for (std::sregex_iterator it(logins->begin(), logins->end(), one), end; it != end; ++it)
        tries.push_back({(*it)[1] == "true", std::stol((*it)[2])});
    ASSERT_EQ(tries.size(), 6u) << *logins;
    // The two earlier failures plus these three make five, and none of the five is slowed.
    for (size_t i = 0; i < 3; ++i) EXPECT_LT(tries[i].second, 900) << "try " << i << ": " << *logins;
    // The next attempts wait about 1 s, 2 s and then 4 s. The thresholds are those times less 50
    // ms.
    EXPECT_GE(tries[3].second, 950) << *logins;
    EXPECT_GE(tries[4].second, 1950) << *logins;
    EXPECT_TRUE(tries[5].first) << *logins;
    // The right password still logs in, but only after its 4 s delay.
    EXPECT_GE(tries[5].second, 3950) << *logins;
    // The slowing is logged once per run of failures, not once per attempt.
    EXPECT_EQ(Count(ReadFile(toolkitLog), "answered more and more slowly"), 1u) << "said once per episode";
}

// ---- client certificates -------------------------------------------------

TEST_F(Fixture, UnknownExpiredAndNotYetValidCertificatesAreRefusedAndTheCommandTrustsOne) {
    UseFolder(dir, Base() + "anonymous_write = yes\n");
    ASSERT_EQ(AddTag(N(u"C.I4"), VT_I4), 0);
    Publish(u"C.I4", VT_I4, 12);
    StartServing(toolkitLog);
    const std::string clientPki = dir.path() + "/client-pki";
    // Builds signed client options. `certificate` is placed inside the certificate object after
    // the name, so it must be empty or start with a comma: options("unknown", "") gives
    // "certificate":{"name":"unknown"}.
    auto options = [&](const std::string &name, const std::string &certificate) {
        return R"({"mode":"SignAndEncrypt","policy":"Basic256Sha256","maxRetry":0,"clientPki":")" + clientPki +
               R"(","certificate":{"name":")" + name + "\"" + certificate + "}}";
    };
    const std::string readOps = R"([{"op":"values","nodes":["ns=1;s=C.I4"]}])";

    // An unknown certificate: refused, and kept in rejected/.
    NodeRun unknown = RunClient({Url(port), readOps, options("unknown", "")});
    EXPECT_NE(unknown.status, 0) << "an unknown client certificate is refused";
    EXPECT_TRUE(WaitForText(toolkitLog, "\"Marlin test client unknown\"", 5000));
    EXPECT_TRUE(WaitForText(toolkitLog, "refused: BadCertificateUntrusted", 5000));
    // The refused certificate is kept in rejected/ and not put in trusted/certs.
    std::vector<std::string> rejected = FilesWith(pki + "/rejected", "Marlin test client unknown");
    ASSERT_EQ(rejected.size(), 1u);
    EXPECT_TRUE(FilesWith(pki + "/trusted/certs", "Marlin test client unknown").empty());
    std::smatch m;
    // The file name carries the 40-hex-digit thumbprint in square brackets, which the rest of the
    // test uses.
    ASSERT_TRUE(std::regex_search(rejected[0], m, std::regex("\\[([0-9a-f]{40})\\]")));
    const std::string thumbprint = m[1];
    // The log line about the refusal names the thumbprint to trust it by.
    EXPECT_TRUE(WaitForText(toolkitLog, "trust " + thumbprint, 1000)) << "the log tells how to trust it";

    // Trusted by the project's command, it is taken, with no restart.
    NodeRun listed = RunAdmin({"--pki", pki, "list"});
    ASSERT_EQ(listed.status, 0);
    bool inList = false;
    // The list command must show the certificate on a line starting with "rejected".
    for (const std::string &l : listed.lines)
        inList = inList || (l.rfind("rejected", 0) == 0 && l.find(thumbprint) != std::string::npos);
    EXPECT_TRUE(inList);
    // Only the first 12 characters are given, so the command must accept a unique prefix of the
    // thumbprint.
    NodeRun trust = RunAdmin({"--pki", pki, "trust", thumbprint.substr(0, 12)});
    ASSERT_EQ(trust.status, 0) << (trust.lines.empty() ? "" : trust.lines[0]);
    EXPECT_EQ(FilesWith(pki + "/trusted/certs", thumbprint).size(), 1u);
    // Trusting moves the file rather than copying it: trusted/certs gains it and rejected/ loses
    // it.
    EXPECT_TRUE(FilesWith(pki + "/rejected", thumbprint).empty());
    NodeRun accepted;
    for (int i = 0; i < 20; ++i) {  // the endpoint notices the moved file at once; allow it a moment
        accepted = RunClient({Url(port), readOps, options("unknown", "")});
        if (accepted.status == 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    ASSERT_EQ(accepted.status, 0) << "the trusted certificate is accepted";
    EXPECT_EQ(JsonField(*FindLine(accepted, "value"), "value"), "12");

    // An expired and a not yet valid certificate: refused, even when trusted.
    struct Dated {
        // Each row gives a certificate name and the extra fields of a certificate that was valid
        // only in the past or only in the future.
        const char *name, *certificate;
    } dated[] = {{"expired", R"(,"startDate":"2020-01-01T00:00:00Z","validity":30)"},
                 {"early", R"(,"startDate":"2099-01-01T00:00:00Z","validity":30)"}};
    // Each dated certificate is first refused and kept in rejected/, then trusted by the command,
    // then refused again because of its dates.
    for (const Dated &d : dated) {
        SCOPED_TRACE(d.name);
        NodeRun first = RunClient({Url(port), readOps, options(d.name, d.certificate)});
        EXPECT_NE(first.status, 0);
        std::vector<std::string> files;
        // The rejected file may appear after the client ends, so the test waits up to 100 × 50 ms
        // for it.
        for (int i = 0; i < 100 && files.empty(); ++i) {
            files = FilesWith(pki + "/rejected", std::string("Marlin test client ") + d.name);
            if (files.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ASSERT_EQ(files.size(), 1u);
        ASSERT_TRUE(std::regex_search(files[0], m, std::regex("\\[([0-9a-f]{40})\\]")));
        const std::string print = m[1];
        // Trusting it must work; the half second lets the endpoint notice the moved file.
        ASSERT_EQ(RunAdmin({"--pki", pki, "trust", print}).status, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        NodeRun again = RunClient({Url(port), readOps, options(d.name, d.certificate)});
        EXPECT_NE(again.status, 0) << "a certificate out of its validity is refused though trusted";
        // The log names the thumbprint followed by its validity.
        EXPECT_TRUE(WaitForText(toolkitLog, print + ", valid", 5000));
    }
    // At least one date refusal per dated certificate.
    EXPECT_GE(Count(ReadFile(toolkitLog), "refused: BadCertificateTimeInvalid"), 2u) << ReadFile(toolkitLog);
    // Only the command's trust put the unknown certificate into trusted/, and it is there exactly
    // once.
    EXPECT_TRUE(FilesWith(pki + "/trusted/certs", "Marlin test client unknown").size() == 1u)
        << "nothing moved a certificate into trusted/ by itself";
}

// A refused client certificate is answered on the transport: an ERR message
// with the status code, then the server closes the connection.
TEST_F(Fixture, ARefusedClientCertificateGetsAnErrMessageAndAClosedConnection) {
    UseFolder(dir, Base());
    ASSERT_EQ(AddTag(N(u"E.I4"), VT_I4), 0);
    StartServing(toolkitLog);
    const std::string clientPki = dir.path() + "/client-pki";
    struct Case {
        // Each case holds the client certificate's name, its extra date fields, and the status
        // expected in the ERR message. The status is compared as a decimal number.
        const char *name, *certificate;
        uint32_t status;
    } cases[] = {{"stranger", "", 0x80130000u /* BadSecurityChecksFailed */},
                 {"expired", R"(,"startDate":"2020-01-01T00:00:00Z","validity":30)",
                  0x80140000u /* BadCertificateTimeInvalid */}};
    // Neither certificate is trusted. The stranger is unknown, and the expired one is also out of
    // its dates.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // With capture on, the client reports the transport messages it received and whether the
        // server closed the connection.
        NodeRun run = RunClient(
            {Url(port), "[]",
             R"({"mode":"SignAndEncrypt","policy":"Basic256Sha256","maxRetry":0,"capture":true,"clientPki":")" +
                 clientPki + R"(","certificate":{"name":")" + c.name + "\"" + c.certificate + "}}"});
        EXPECT_NE(run.status, 0);
        const std::string *captured = FindLine(run, "captured");
        ASSERT_NE(captured, nullptr);
        // The server first acknowledges the connection, and then answers the channel request with
        // ERR.
        EXPECT_NE(captured->find(R"("messages":[{"type":"ACKF")"), std::string::npos) << *captured;
        EXPECT_NE(captured->find(R"(},{"type":"ERRF","size":)"), std::string::npos) << *captured;
        EXPECT_NE(captured->find(R"("status":)" + std::to_string(c.status) + ","), std::string::npos) << *captured;
        // No OPN answer means that no secure channel was opened before the refusal.
        EXPECT_EQ(captured->find(R"("type":"OPNF")"), std::string::npos)
            << "nothing but the ERR message: " << *captured;
        EXPECT_EQ(JsonField(*captured, "closedByServer"), "true") << *captured;
    }
    // After both refusals the endpoint still serves a plain client.
    NodeRun still = RunClient({Url(port), R"([{"op":"values","nodes":["ns=1;s=E.I4"]}])"});
    EXPECT_EQ(still.status, 0) << "the endpoint serves on";
}

// Past a limit the client gets its code; the endpoint and the other
// clients go on.
TEST_F(Fixture, MonitoredItemsPastTheLimitsAreRefusedWhileAnotherClientReads) {
    UseFolder(dir, Base());
    ASSERT_EQ(AddTag(N(u"M.R8"), VT_R8), 0);
    Publish(u"M.R8", VT_R8, 1.5);
    StartServing(toolkitLog);
    int out = -1;
    // The greedy client runs in the background while another reads. `out` receives its output and
    // is read to the end after the reader finishes.
    pid_t greedy = SpawnClient({Url(port), R"([
        {"op":"monitor","node":"ns=1;s=M.R8","count":5001},
        {"op":"monitor","node":"ns=1;s=M.R8","count":20000},
        {"op":"monitor","node":"ns=1;s=M.R8","count":100000},
        {"op":"values","nodes":["ns=1;s=M.R8"]}])"},
                               &out);
    ASSERT_GT(greedy, 0);
    // Meanwhile another client reads, again and again.
    std::string reads = "[";
    // Twenty reads in one session; all twenty must be answered while the greedy client's requests
    // are handled.
    for (int i = 0; i < 20; ++i) reads += std::string(i ? "," : "") + R"({"op":"values","nodes":["ns=1;s=M.R8"]})";
    NodeRun reader = RunClient({Url(port), reads + "]"});
    EXPECT_EQ(reader.status, 0);
    EXPECT_EQ(Lines(reader, "value").size(), 20u);
    std::string text;
    char buf[4096];
    // Reads until end of file, which comes when the greedy client has closed its output.
    for (ssize_t n; (n = read(out, buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
    close(out);
    int status = -1;
    // Reaps the child so that its exit status can be checked.
    waitpid(greedy, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << text;
    std::vector<std::string> monitors;
    // Each monitor line runs from its op key to the next newline.
    for (size_t at = text.find(R"({"op":"monitor")"); at != std::string::npos;
         at = text.find(R"({"op":"monitor")", at + 1))
        monitors.push_back(text.substr(at, text.find('\n', at) - at));
    ASSERT_EQ(monitors.size(), 3u) << text;
    // 5001 items in one request: 5000 are accepted, and the one past the limit is refused on its
    // own.
    EXPECT_NE(monitors[0].find(R"("serviceResult":"Good","results":{"Good":5000,"BadTooManyMonitoredItems":1})"),
              std::string::npos)
        << monitors[0];
    // 20000 items refuse the whole request before any item is handled.
    EXPECT_NE(monitors[1].find(R"("serviceResult":"BadTooManyOperations")"), std::string::npos) << monitors[1];
    // Only a Bad service result is required for the 100000-item request.
    EXPECT_NE(monitors[2].find(R"("serviceResult":"Bad)"), std::string::npos) << monitors[2];
    EXPECT_NE(text.find(R"("value":1.5)"), std::string::npos) << "the greedy client's own session goes on: " << text;
    const std::string log = ReadFile(toolkitLog);
    // Exactly one listening line shows that the endpoint never restarted during the flood.
    EXPECT_EQ(Count(log, "OPC UA endpoint listening"), 1u) << "the endpoint never restarted: " << log;
    EXPECT_EQ(log.find("uncaught"), std::string::npos) << log;
}

// A trusted certificate replaced in place (a client's renewed certificate
// copied over the trusted file, same name) counts at once: the new one is
// taken, with no restart.
TEST_F(Fixture, ATrustedCertificateReplacedInPlaceTakesEffect) {
    UseFolder(dir, Base());
    ASSERT_EQ(AddTag(N(u"T.I4"), VT_I4), 0);
    Publish(u"T.I4", VT_I4, 3);
    StartServing(toolkitLog);
    const std::string clientPki = dir.path() + "/client-pki";
    const std::string readOps = R"([{"op":"values","nodes":["ns=1;s=T.I4"]}])";
    // The client certificate named "renewed" is trusted, and a first signed read must succeed.
    ASSERT_TRUE(TrustClient(port, pki, clientPki, "renewed"));
    ASSERT_EQ(RunClient({Url(port), readOps, Secure(clientPki, "renewed")}).status, 0);
    std::vector<std::string> trusted = FilesWith(pki + "/trusted/certs", "Marlin test client renewed");
    ASSERT_EQ(trusted.size(), 1u);

    // The client makes its certificate anew: refused, until the operator
    // copies it over the trusted file.
    ASSERT_EQ(unlink((clientPki + "/own/certs/client_renewed.pem").c_str()), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // another notBefore, another serial
    // The new certificate is not yet trusted, so the run fails and the certificate is kept in
    // rejected/.
    EXPECT_NE(RunClient({Url(port), readOps, Secure(clientPki, "renewed")}).status, 0);
    std::vector<std::string> rejected;
    // The test waits up to 100 × 50 ms for the rejected file.
    for (int i = 0; i < 100 && rejected.empty(); ++i) {
        rejected = FilesWith(pki + "/rejected", "Marlin test client renewed");
        if (rejected.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_EQ(rejected.size(), 1u);
    // The new certificate's bytes are written over the trusted file under its old name, and the
    // rejected copy is removed. The trust store gains no new file name.
    WriteFile(pki + "/trusted/certs/" + trusted[0], ReadFile(pki + "/rejected/" + rejected[0]));
    ASSERT_EQ(unlink((pki + "/rejected/" + rejected[0]).c_str()), 0);
    NodeRun accepted;
    // The test retries up to 20 times, 250 ms apart, while the endpoint notices the changed file.
    for (int i = 0; i < 20; ++i) {
        accepted = RunClient({Url(port), readOps, Secure(clientPki, "renewed")});
        if (accepted.status == 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    EXPECT_EQ(accepted.status, 0) << "the renewed certificate, in the trusted file's place, is taken";
}

// ---- the settings file ---------------------------------------------------

TEST_F(Fixture, ABadSettingsFileServesNothingAndTheLogNamesTheLine) {
    UseFolder(dir, Base() + "anonymous = yes\nsecurity = Rot13\n");
    ASSERT_EQ(AddTag(N(u"S.I4"), VT_I4), 0);
    // The refusal goes to the toolkit's log (standard error before the
    // first start): caught here.
    const std::string errFile = dir.path() + "/stderr.txt";
    // Flushing first keeps earlier output out of the file. The saved descriptor lets standard
    // error be put back afterwards.
    std::fflush(stderr);
    int saved = dup(2);
    int fd = open(errFile.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
    // From here until it is restored, everything written to standard error goes into errFile.
    dup2(fd, 2);
    close(fd);
    int32_t rc = StartServer(100, nullptr, nullptr);
    std::fflush(stderr);
    // Standard error is restored before any EXPECT, so failure messages are not lost in the file.
    dup2(saved, 2);
    close(saved);
    // 2 is the start's code for refused settings.
    EXPECT_EQ(rc, 2) << "the start says the settings are refused";
    std::string err = ReadFile(errFile);
    EXPECT_NE(err.find("opcua-endpoint.conf, line 4 \"security = Rot13\": security \"Rot13\" is neither None nor "
                       "Basic256Sha256; the settings are refused and nothing is served until they are fixed"),
              std::string::npos)
        << err;
    EXPECT_NE(ReadFile(toolkitLog).find("line 4 \"security = Rot13\": security \"Rot13\" is neither"),
              std::string::npos)
        << "the refusal is in the log file too";
    // Nothing runs and the port stays closed.
    EXPECT_TRUE(ChildrenRunning(getpid(), "endpoint.js").empty());
    EXPECT_FALSE(PortAccepts(port));
    // Stopping a server that never served still returns 0.
    EXPECT_EQ(StopServer(), 0);

    // A file that goes bad while serving: the next endpoint refuses to
    // serve, and the one after the fix serves again.
    UseFolder(dir, Base());
    // A good settings file now serves. It is then spoiled while the endpoint runs, which matters
    // only when a new endpoint reads it.
    StartServing(toolkitLog);
    WriteFile(dir.path() + "/opcua-endpoint.conf", Base() + "max_sessions = lots\n");
    std::vector<int> endpoint = ChildrenRunning(getpid(), "endpoint.js");
    ASSERT_EQ(endpoint.size(), 1u);
    // Killing the endpoint makes the supervisor start a new one, which reads the spoiled file.
    kill(endpoint[0], SIGKILL);
    EXPECT_TRUE(WaitForText(toolkitLog,
                            "OPC UA endpoint could not start: the settings file " + dir.path() +
                                "/opcua-endpoint.conf, line 3 \"max_sessions = lots\": max_sessions \"lots\" is not a "
                                "number from 1 to 10000; nothing is served until it is fixed",
                            10000))
        << ReadFile(toolkitLog);
    // The endpoint that refused its settings ends with status 2, and the supervisor reports it.
    EXPECT_TRUE(WaitForText(toolkitLog, "ended unexpectedly (exit status 2)", 5000));
    EXPECT_FALSE(PortAccepts(port));
    // Once the file is good again, a later restart serves: the second listening line appears.
    WriteFile(dir.path() + "/opcua-endpoint.conf", Base());
    WaitListening(toolkitLog, 2);
    NodeRun run = RunClient({Url(port), R"([{"op":"values","nodes":["ns=1;s=S.I4"]}])"});
    EXPECT_EQ(run.status, 0);
}

// ---- limits --------------------------------------------------------------

TEST_F(Fixture, SixtySessionsAtOnceWithTheDefaultLimitsAndTheSessionTimeoutIsBounded) {
    // No limits are set in the settings, so the defaults apply.
    UseFolder(dir, Base());
    ASSERT_EQ(AddTag(N(u"L.I4"), VT_I4), 0);
    StartServing(toolkitLog);
    // Sixty sessions at once, then one session that asks for a timeout of an hour.
    NodeRun run =
        RunClient({Url(port), R"([{"op":"sessions","count":60},{"op":"session"}])", R"({"sessionTimeout":3600000})"});
    ASSERT_EQ(run.status, 0);
    const std::string *sessions = FindLine(run, "sessions");
    ASSERT_NE(sessions, nullptr);
    EXPECT_EQ(JsonField(*sessions, "activated"), "60") << *sessions;
    const std::string *session = FindLine(run, "session");
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(JsonField(*session, "timeout"), "180000") << "an hour asked, the settings' 180 s granted";
    ASSERT_EQ(StopServer(), 0);

    // The settings' own limits.
    UseFolder(dir, Base() + "max_sessions = 5\nmax_session_timeout = 30\n");
    StartServing(toolkitLog, 2);
    // The session op comes first, and then six sessions are opened one after another.
    run = RunClient({Url(port), R"([{"op":"session"},{"op":"sessions","count":6,"oneByOne":true}])",
                     R"({"sessionTimeout":3600000})"});
    ASSERT_EQ(run.status, 0);
    sessions = FindLine(run, "sessions");
    ASSERT_NE(sessions, nullptr);
    // 80 % of 5 gives a limit of 4 anonymous sessions. One is the client's own, so 3 of the 6
    // activate and the rest get BadTooManySessions.
    EXPECT_EQ(JsonField(*sessions, "activated"), "3")
        << "anonymous sessions take 80 % of five, this client's own among them: " << *sessions;
    EXPECT_NE(sessions->find("BadTooManySessions"), std::string::npos) << *sessions;
    EXPECT_TRUE(WaitForText(toolkitLog, "anonymous sessions are at their limit of 4 (80 % of max_sessions)", 5000));
    // max_session_timeout is in seconds: 30 s is granted as 30000 ms.
    EXPECT_EQ(JsonField(*FindLine(run, "session"), "timeout"), "30000");
}

// ---- the certificate folder ----------------------------------------------

TEST_F(Fixture, AnUnusablePkiFolderEndsTheEndpointAtOnceWithAFatalLine) {
    // A folder that cannot be made (its parent is a file) stands for any
    // unusable one: a read-only installation, a folder of another user.
    WriteFile(dir.path() + "/afile", "");
    // `pki` is reassigned before Base(), so the settings name a folder below a plain file, which
    // cannot be created.
    pki = dir.path() + "/afile/pki";
    UseFolder(dir, Base());
    // The time is measured from the start call to the endpoint's exit.
    auto start = Clock::now();
    ASSERT_EQ(StartServer(100, nullptr, nullptr), 0);
    // The wait allows 20 s, but the check below expects the exit in under 5 s.
    ASSERT_TRUE(WaitForText(toolkitLog, "ended unexpectedly (exit status 2)", 20000)) << ReadFile(toolkitLog);
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("StartServer to the endpoint's end: %.2f s\n", seconds);
    // The endpoint must end within 5 s of the start.
    EXPECT_LT(seconds, 5.0) << "the endpoint ends at once";
    std::string text = ReadFile(toolkitLog);
    EXPECT_NE(text.find("ERROR LOPC-exe: OPC UA endpoint could not start: the PKI folder " + pki +
                        " cannot be used (ENOTDIR: not a directory"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("Give a writable folder as pki = ... in " + dir.path() + "/opcua-endpoint.conf"),
              std::string::npos);
    EXPECT_FALSE(PortAccepts(port));

    // The next attempt ends as fast, and the stop is not held up.
    ASSERT_TRUE(WaitForText(toolkitLog, "started anew", 5000));
    // After this failure the supervisor waits 2 s before the next start, and the stop below falls
    // inside that wait.
    ASSERT_TRUE(WaitForText(toolkitLog, "ended unexpectedly (exit status 2); starting it again in 2 s", 5000));
    start = Clock::now();
    // The stop must not sit out the pending 2 s wait: it has to finish in under 3 s.
    EXPECT_EQ(StopServer(), 0);
    seconds = std::chrono::duration<double>(Clock::now() - start).count();
    EXPECT_LT(seconds, 3.0);
    // No endpoint was left running, so nothing had to be killed.
    EXPECT_EQ(ReadFile(toolkitLog).find("did not end; killing it"), std::string::npos);
    EXPECT_TRUE(ChildrenRunning(getpid(), "endpoint.js").empty());
}

// ---- identity and host names ---------------------------------------------

TEST_F(Fixture, TheServerCertificateIsMarlinsAndFollowsTheApplicationUri) {
    UseFolder(dir, Base());
    ASSERT_EQ(AddTag(N(u"I.I4"), VT_I4), 0);
    StartServing(toolkitLog);
    // Besides the endpoints, the test reads the nodes i=2266 and i=2255, named below as BuildDate
    // and the namespace array.
    NodeRun run =
        RunClient({Url(port), R"([{"op":"endpoints"},{"op":"values","nodes":["ns=0;i=2266","ns=0;i=2255"]}])"});
    ASSERT_EQ(run.status, 0);
    const std::string *endpoints = FindLine(run, "endpoints");
    ASSERT_NE(endpoints, nullptr);
    const std::string uri = "urn:marlin:BE2ED36E-90E9-4918-B815-825E8E970C2F";
    EXPECT_EQ(JsonField(*endpoints, "applicationUri"), uri);
    EXPECT_NE(endpoints->find("O=Marlin"), std::string::npos) << *endpoints;
    EXPECT_EQ(endpoints->find("Sterfive"), std::string::npos) << *endpoints;
    // The certificate must name localhost, this machine's host name, the loopback address and the
    // ApplicationUri.
    for (const std::string &name :
         {std::string("DNS:localhost"), "DNS:" + HostName(), std::string("IP Address:127.0.0.1"), "URI:" + uri})
        EXPECT_NE(endpoints->find(name), std::string::npos) << name << " in " << *endpoints;
    // Anonymous and user names only: no X509 user tokens.
    EXPECT_EQ(endpoints->find("Certificate"), std::string::npos) << *endpoints;
    // BuildInfo's BuildDate is the build's; the namespace array names the tags' URI.
    const std::string *buildDate = FindLine(run, "value", "ns=0;i=2266");
    ASSERT_NE(buildDate, nullptr);
    // BuildDate is the build date at midnight UTC.
    EXPECT_EQ(JsonField(*buildDate, "value"), std::string(OPCGATE_BUILD_DATE) + "T00:00:00.000Z");
    const std::string *namespaces = FindLine(run, "value", "ns=0;i=2255");
    ASSERT_NE(namespaces, nullptr);
    // The tags' URI must be directly followed by the same URI with ":folders" appended.
    EXPECT_NE(namespaces->find("\"" + uri + "\",\"" + uri + ":folders\""), std::string::npos) << *namespaces;
    ASSERT_EQ(StopServer(), 0);
    // The first start in this fresh pki folder had no server certificate yet.
    EXPECT_TRUE(WaitForText(toolkitLog, "made anew: there was none", 1000));

    // Another class identifier: another ApplicationUri, and the certificate
    // is made anew for it.
    uint8_t saved[16];
    // The identifier is saved here and put back after the client run.
    GetGUID(saved);
    const uint8_t other[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    // SetGUID returns 1 when it accepts the 16 bytes.
    ASSERT_EQ(SetGUID(other, 16), 1);
    StartServing(toolkitLog, 2);
    run = RunClient({Url(port), R"([{"op":"endpoints"}])"});
    // The identifier is restored before any ASSERT could end the test, so later tests keep the
    // original one.
    SetGUID(saved, 16);
    ASSERT_EQ(run.status, 0);
    // Bytes 1 to 16 give this text: the first four in reverse (04030201), then two reversed pairs
    // (0605, 0807), then the last eight in order.
    const std::string otherUri = "urn:marlin:04030201-0605-0807-090A-0B0C0D0E0F10";
    EXPECT_EQ(JsonField(*FindLine(run, "endpoints"), "applicationUri"), otherUri);
    EXPECT_NE(FindLine(run, "endpoints")->find("URI:" + otherUri), std::string::npos);
    EXPECT_TRUE(WaitForText(toolkitLog, "made anew: its ApplicationUri " + uri + " is not " + otherUri, 1000))
        << ReadFile(toolkitLog);
}

TEST_F(Fixture, TheBindAddressAndTheHostNamesAreWhatTheEndpointsAdvertise) {
    // The endpoint listens only on 127.0.0.1.
    UseFolder(dir, Base() + "bind = 127.0.0.1\n");
    ASSERT_EQ(AddTag(N(u"H.I4"), VT_I4), 0);
    StartServing(toolkitLog);
    // The listening line shows the single URL of the bound address.
    EXPECT_TRUE(WaitForText(toolkitLog, "OPC UA endpoint listening at " + Url(port), 1000)) << ReadFile(toolkitLog);
    NodeRun run = RunClient({Url(port), R"([{"op":"endpoints"}])"});
    ASSERT_EQ(run.status, 0);
    // The only URL the endpoints offer is the address itself.
    EXPECT_NE(FindLine(run, "endpoints")->find(R"("urls":[")" + Url(port) + R"("])"), std::string::npos)
        << *FindLine(run, "endpoints");
    ASSERT_EQ(StopServer(), 0);

    // Host names are given as a comma-separated list, here a DNS name and an address.
    UseFolder(dir, Base() + "hostname = plant-a.example, 127.0.0.1\n");
    StartServing(toolkitLog, 2);
    // Both URLs appear on one line, in settings order, and the newline right after them shows
    // there is no third.
    EXPECT_TRUE(WaitForText(toolkitLog,
                            "OPC UA endpoint listening at opc.tcp://plant-a.example:" + std::to_string(port) + " " +
                                Url(port) + "\n",
                            1000))
        << ReadFile(toolkitLog);
    // A client that came by the address is shown the endpoints of the address.
    run = RunClient({Url(port), R"([{"op":"endpoints"}])"});
    // The client connects by address, so only the address URL is offered to it.
    ASSERT_EQ(run.status, 0);
    const std::string &line = *FindLine(run, "endpoints");
    EXPECT_NE(line.find(R"("urls":[")" + Url(port) + R"("])"), std::string::npos) << line;
    // The server certificate now names the DNS name from the settings.
    EXPECT_NE(line.find("DNS:plant-a.example"), std::string::npos) << "the certificate names it: " << line;
    // The earlier certificate did not name plant-a.example, so a new one was made.
    EXPECT_TRUE(WaitForText(toolkitLog, "made anew: it does not name plant-a.example", 1000)) << ReadFile(toolkitLog);
}
