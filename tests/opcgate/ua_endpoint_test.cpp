// The adaptor served to a real OPC UA client (node-opcua's client, run as a
// node script): browse, read of several types with status codes and source
// time stamps, writes seen through GetTagValue, sessions as clients of the
// class factory, stop and restart of the endpoint.
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>
#include <unistd.h>

#include "opcgate.h"
#include "test_support.h"
#include "variant.h"

using namespace opcgate_test;

namespace {

// 2024-05-06T07:08:09.123Z as a FILETIME.
constexpr uint64_t kStamp = 133594528891230000ULL;
// A salted hash of "secret" (opcua-admin.js user alice).
constexpr const char *kSecretHash =
    "$scrypt$ln=14,r=8,p=1$ESbbYXUc05EaYZJZXnNvnA$MCVEVIEiKvYV88GQmJK7ANjHu+8+tm7+qB8STsjQfpU";

// Builds a record with the given variant type and quality and a zeroed value for the caller to
// fill. Every record carries kStamp as its source time, and each read below expects the same
// sourceTimestamp, so all tags in a test share this one time.
TagRecord Record(VARTYPE vt, uint16_t quality) {
    TagRecord r{};
    r.value.vt = vt;
    r.quality = quality;
    // FILETIME splits the 64-bit count into two 32-bit halves: the cast keeps the low half, and
    // the shift by 32 gives the high half.
    r.timestamp.dwLowDateTime = static_cast<uint32_t>(kStamp);
    r.timestamp.dwHighDateTime = static_cast<uint32_t>(kStamp >> 32);
    return r;
}

// Pairs a tag name with the type it is added with. kTags drives both the AddTag loop and the
// browse check, so a tag listed here must also be published and expected below.
struct Tag {
    const char16_t *name;
    VARTYPE vt;
};

// Every name lies under Grp.Dev, so the browse tree has exactly a Grp folder holding a Dev folder
// that holds all twelve variables. The order does not matter, because reads are matched by node,
// not by position.
const Tag kTags[] = {
    {u"Grp.Dev.Bool", VT_BOOL}, {u"Grp.Dev.Dbl", VT_R8},   {u"Grp.Dev.I2", VT_I2},    {u"Grp.Dev.UI2", VT_UI2},
    {u"Grp.Dev.I4", VT_I4},     {u"Grp.Dev.R4", VT_R4},    {u"Grp.Dev.Str", VT_BSTR}, {u"Grp.Dev.Bad", VT_R8},
    {u"Grp.Dev.Comm", VT_I4},   {u"Grp.Dev.Local", VT_I2}, {u"Grp.Dev.I8", VT_I8},    {u"Grp.Dev.Date", VT_DATE},
};

// Publishes one value per tag of kTags. `r` is reassigned from Record before each tag so that
// neither the previous union member nor the previous quality carries over into the next update.
void PublishAll() {
    TagRecord r = Record(VT_BOOL, 192);
    // -1 is the VARIANT convention for true, with all bits set; the client reads it back as
    // "true".
    r.value.boolVal = -1;
    EXPECT_EQ(UpdateTag(N(u"Grp.Dev.Bool"), r), 0);
    r = Record(VT_R8, 192);
    r.value.dblVal = 3.25;
    EXPECT_EQ(UpdateTag(N(u"Grp.Dev.Dbl"), r), 0);
    r = Record(VT_I2, 192);
    r.value.iVal = -7;
    EXPECT_EQ(UpdateTag(N(u"Grp.Dev.I2"), r), 0);
    r = Record(VT_UI2, 192);
    // 65000 lies beyond the Int16 range, so reading it back as 65000 shows that the value stays
    // unsigned on its way to a UInt16.
    r.value.uiVal = 65000;
    EXPECT_EQ(UpdateTag(N(u"Grp.Dev.UI2"), r), 0);
    r = Record(VT_I4, 192);
    r.value.lVal = 123456;
    EXPECT_EQ(UpdateTag(N(u"Grp.Dev.I4"), r), 0);
    r = Record(VT_R4, 192);
    r.value.fltVal = 1.5f;
    EXPECT_EQ(UpdateTag(N(u"Grp.Dev.R4"), r), 0);
    r = Record(VT_BSTR, 192);
    // A non-ASCII string checks that the text survives UTF-8 to BSTR on the way in and comes back
    // to the client as the same String.
    r.value.bstrVal = SysAllocStringUtf8("Привет");
    EXPECT_EQ(UpdateTag(N(u"Grp.Dev.Str"), r), 0);
    SysFreeString(r.value.bstrVal);  // the table keeps its own copy
    // The expectations pair quality 0 with status Bad and a null value, so the 99.0 given here
    // must not reach the client.
    r = Record(VT_R8, 0);
    r.value.dblVal = 99.0;
    EXPECT_EQ(UpdateTag(N(u"Grp.Dev.Bad"), r), 0);
    // Quality 24 reads back as BadNoCommunication, and its value 5 is not served either.
    r = Record(VT_I4, 24);
    r.value.lVal = 5;
    EXPECT_EQ(UpdateTag(N(u"Grp.Dev.Comm"), r), 0);
    // Quality 216 reads back as GoodLocalOverride, which still carries its value: the client sees
    // 12.
    r = Record(VT_I2, 216);
    r.value.iVal = 12;
    EXPECT_EQ(UpdateTag(N(u"Grp.Dev.Local"), r), 0);
    r = Record(VT_I8, 192);
    // The client shows a 64-bit integer as a pair of 32-bit words, high word first. -5 is
    // 0xFFFFFFFF_FFFFFFFB, which gives [4294967295,4294967291].
    r.value.llVal = -5;
    EXPECT_EQ(UpdateTag(N(u"Grp.Dev.I8"), r), 0);
    r = Record(VT_DATE, 192);
    r.value.date = 45418.5;  // 2024-05-06 12:00
    EXPECT_EQ(UpdateTag(N(u"Grp.Dev.Date"), r), 0);
}

// Counts every call of the start callback in the test process and is never reset. Each wait
// therefore names the running total: 1 after the first start, 2 after the restart.
std::atomic<int> gStarted{0};
void OnStarted(void *) { ++gStarted; }

// Polls up to 1000 times, 10 ms apart, so it gives up after about 10 s. The result says whether
// the count was reached.
bool WaitStarted(int count) {
    for (int i = 0; i < 1000 && gStarted.load() < count; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return gStarted.load() >= count;
}

// Returns the first output line whose op matches and, when `node` is not empty, whose node matches
// too. The pointer points into `run.lines`, so it is valid only as long as `run` lives. Returns
// nullptr when no line matches.
const std::string *FindLine(const NodeRun &run, const std::string &op, const std::string &node) {
    for (const std::string &l : run.lines)
        if (JsonField(l, "op") == op && (node.empty() || JsonField(l, "node") == node)) return &l;
    return nullptr;
}

std::string Url(int port) { return "opc.tcp://127.0.0.1:" + std::to_string(port); }

}  // namespace

// One endpoint run is used for the whole sequence. Later steps depend on earlier ones: the Dbl
// write must land before the restart reads it back, and session numbers #1 to #3 count up across
// the stop.
TEST(UaEndpoint, ServesBrowsesReadsWritesSessionsAndRestarts) {
    TempDir dir;
    int port = FreePort();
    // The settings give the free port, the pki folder under the build directory, one user `alice`
    // with the salted hash, and anonymous writes. Without anonymous writes, the anonymous writes
    // below would be refused.
    UseFolder(dir, "port = " + std::to_string(port) + "\npki = " + OPCGATE_TEST_BINARY_DIR +
                       "/pki\nuser = alice:" + kSecretHash + "\nanonymous_write = yes\n");
    // Tags are added and published before the start, so the endpoint registers them, with their
    // values, when it begins.
    for (const Tag &t : kTags) ASSERT_EQ(AddTag(N(t.name), t.vt), 0);
    PublishAll();

    ASSERT_EQ(StartServer(100, OnStarted, nullptr), 0);
    // A second start must be refused with -1 while the first start's thread still exists.
    EXPECT_EQ(StartServer(100, OnStarted, nullptr), -1) << "a second start while the thread exists";
    ASSERT_TRUE(WaitStarted(1));

    // The session lines that the class factory writes are looked for in this log.
    const std::string log = dir.path() + "/Lopc-Sample-exe.log";
    NodeRun run = RunClient({Url(port), R"([
        {"op":"endpoints"},
        {"op":"browse","node":"ns=0;i=85"},
        {"op":"browse","node":"ns=2;s=Grp"},
        {"op":"browse","node":"ns=2;s=Grp.Dev"},
        {"op":"read","nodes":["ns=1;s=Grp.Dev.Bool","ns=1;s=Grp.Dev.Dbl","ns=1;s=Grp.Dev.I2","ns=1;s=Grp.Dev.UI2",
          "ns=1;s=Grp.Dev.I4","ns=1;s=Grp.Dev.R4","ns=1;s=Grp.Dev.Str","ns=1;s=Grp.Dev.Bad","ns=1;s=Grp.Dev.Comm",
          "ns=1;s=Grp.Dev.Local","ns=1;s=Grp.Dev.I8","ns=1;s=Grp.Dev.Date"]},
        {"op":"read","nodes":["ns=0;i=2261","ns=0;i=2263","ns=0;i=2264","ns=0;i=2265"]},
        {"op":"write","node":"ns=1;s=Grp.Dev.Bool","dataType":"Boolean","value":false},
        {"op":"write","node":"ns=1;s=Grp.Dev.Dbl","dataType":"Double","value":2.5},
        {"op":"write","node":"ns=1;s=Grp.Dev.Dbl","dataType":"Boolean","value":true}
    ])"});
    // All client output is printed before any assert, so a failing run still shows what the client
    // saw.
    for (const std::string &l : run.lines) std::printf("client: %s\n", l.c_str());
    ASSERT_EQ(run.status, 0);

    // Security None and Basic256Sha256; anonymous and user-name logins.
    const std::string *endpoints = FindLine(run, "endpoints", "");
    // The endpoints line must list both security policies and both login kinds.
    ASSERT_NE(endpoints, nullptr);
    EXPECT_NE(endpoints->find(R"("policy":"None","mode":"None")"), std::string::npos);
    EXPECT_NE(endpoints->find(R"("policy":"Basic256Sha256","mode":"SignAndEncrypt")"), std::string::npos);
    EXPECT_NE(endpoints->find("Anonymous"), std::string::npos);
    EXPECT_NE(endpoints->find("UserName"), std::string::npos);

    // The identity: the class identifier (and nothing that changes with the
    // version) in the ApplicationUri, the class name as ApplicationName, the
    // vendor information as BuildInfo.
    EXPECT_EQ(JsonField(*endpoints, "applicationUri"), "urn:marlin:BE2ED36E-90E9-4918-B815-825E8E970C2F");
    EXPECT_EQ(JsonField(*endpoints, "applicationName"), "Zem  OPC server (exe)");
    const struct {
        const char *node, *value;
    } buildInfo[] = {{"ns=0;i=2261", "Zem OPC Server ver. 2.0.0"},  // ProductName
                     {"ns=0;i=2263", "Zem OPC Server ver. 2.0.0"},  // ManufacturerName
                     {"ns=0;i=2264", "3.2"},                        // SoftwareVersion
                     {"ns=0;i=2265", "1"}};                         // BuildNumber
    // Each BuildInfo node comes back as its own value line from the second read op, found by its
    // node id.
    for (const auto &b : buildInfo) {
        const std::string *line = FindLine(run, "value", b.node);
        ASSERT_NE(line, nullptr) << b.node;
        EXPECT_EQ(JsonField(*line, "value"), b.value) << *line;
    }

    // The browse tree follows the '.' of the names; its folders are in a
    // namespace of their own (ns=2), so that no folder can take a tag's NodeId.
    ASSERT_GE(run.lines.size(), 4u);
    // `lines[1]` is the browse of ns=0;i=85. The folder Grp must appear there as an Object in
    // ns=2, the folders' namespace.
    EXPECT_NE(run.lines[1].find(R"("browseName":"Grp","nodeId":"ns=2;s=Grp","nodeClass":"Object")"), std::string::npos);
    EXPECT_NE(run.lines[2].find(R"("browseName":"Dev")"), std::string::npos);
    for (const Tag &t : kTags) {
        // Makes a narrow string by turning each UTF-16 unit into a char. This is correct only
        // because every name in kTags is ASCII.
        std::string name(t.name, t.name + std::char_traits<char16_t>::length(t.name));
        std::string nodeId = "ns=1;s=" + std::string(name.begin(), name.end());
        // Each tag must be a Variable in ns=1 under Dev. Matching nodeId and nodeClass together
        // keeps a folder of the same name from passing the check.
        EXPECT_NE(run.lines[3].find("\"nodeId\":\"" + nodeId + "\",\"nodeClass\":\"Variable\""), std::string::npos)
            << nodeId;
    }

    struct Expect {
        const char *node, *status, *variantType, *value /* as JSON */, *dataType;
    };
    // The rows for Bad and Comm keep their declared dataType while variantType is Null: the node's
    // type stays, and only the value is withheld.
    const Expect expects[] = {
        {"ns=1;s=Grp.Dev.Bool", "Good", "Boolean", "true", "ns=0;i=1"},
        {"ns=1;s=Grp.Dev.Dbl", "Good", "Double", "3.25", "ns=0;i=11"},
        {"ns=1;s=Grp.Dev.I2", "Good", "Int16", "-7", "ns=0;i=4"},
        {"ns=1;s=Grp.Dev.UI2", "Good", "UInt16", "65000", "ns=0;i=5"},
        {"ns=1;s=Grp.Dev.I4", "Good", "Int32", "123456", "ns=0;i=6"},
        {"ns=1;s=Grp.Dev.R4", "Good", "Float", "1.5", "ns=0;i=10"},
        {"ns=1;s=Grp.Dev.Str", "Good", "String", "\"Привет\"", "ns=0;i=12"},
        {"ns=1;s=Grp.Dev.Bad", "Bad", "Null", "null", "ns=0;i=11"},
        {"ns=1;s=Grp.Dev.Comm", "BadNoCommunication", "Null", "null", "ns=0;i=6"},
        {"ns=1;s=Grp.Dev.Local", "GoodLocalOverride", "Int16", "12", "ns=0;i=4"},
        {"ns=1;s=Grp.Dev.I8", "Good", "Int64", "[4294967295,4294967291]", "ns=0;i=8"},
        {"ns=1;s=Grp.Dev.Date", "Good", "DateTime", "\"2024-05-06T12:00:00.000Z\"", "ns=0;i=13"},
    };
    // Each read line is checked for status, variant type, raw JSON value, dataType, the shared
    // source time stamp taken from kStamp, and accessLevel 3.
    for (const Expect &e : expects) {
        const std::string *line = FindLine(run, "value", e.node);
        ASSERT_NE(line, nullptr) << e.node;
        EXPECT_EQ(JsonField(*line, "status"), e.status) << *line;
        EXPECT_EQ(JsonField(*line, "variantType"), e.variantType) << *line;
        // The trailing comma anchors the value, so "3.25" cannot match a longer number such as
        // "3.255".
        EXPECT_NE(line->find(std::string("\"value\":") + e.value + ","), std::string::npos) << *line;
        EXPECT_EQ(JsonField(*line, "dataType"), e.dataType) << *line;
        // Even the tags with bad quality carry kStamp as their source time.
        EXPECT_EQ(JsonField(*line, "sourceTimestamp"), "2024-05-06T07:08:09.123Z") << *line;
        EXPECT_EQ(JsonField(*line, "accessLevel"), "3") << *line;
    }

    // Writes: Boolean and Double arrive in the table; a wrong type is refused.
    std::vector<std::string> writes;
    // Write statuses are collected in op order, so index 2 is the Boolean sent to the Double node.
    for (const std::string &l : run.lines)
        if (JsonField(l, "op") == "write") writes.push_back(JsonField(l, "status"));
    ASSERT_EQ(writes.size(), 3u);
    EXPECT_EQ(writes[0], "Good");
    EXPECT_EQ(writes[1], "Good");
    // The refused write leaves the table alone, so Dbl keeps the 2.5 written just before it, which
    // is what the restart later reads.
    EXPECT_EQ(writes[2], "BadTypeMismatch");
    VARIANT v;
    VariantInit(&v);
    // GetTagValue shows the two anonymous writes arriving in the table: false as 0 and the Double
    // as 2.5.
    ASSERT_EQ(GetTagValue(N(u"Grp.Dev.Bool"), &v), 0);
    EXPECT_EQ(v.vt, VT_BOOL);
    EXPECT_EQ(v.boolVal, 0);
    ASSERT_EQ(GetTagValue(N(u"Grp.Dev.Dbl"), &v), 0);
    EXPECT_EQ(v.vt, VT_R8);
    EXPECT_EQ(v.dblVal, 2.5);
    VariantClear(&v);

    // The session was a client of the class factory, released when it closed.
    EXPECT_TRUE(WaitForText(log, "USER:#1 <{unknown}>", 5000));
    EXPECT_TRUE(WaitForText(log, "USERID=<#1 {unknown}>", 5000));

    // A user-name session (on a signed channel) carries its user name.
    const std::string clientPki = dir.path() + "/client-pki";
    // The signed sessions below use the client folder that TrustClient prepares under the name
    // alice. The test stops here if that fails.
    ASSERT_TRUE(TrustClient(port, std::string(OPCGATE_TEST_BINARY_DIR) + "/pki", clientPki, "alice"));
    NodeRun named = RunClient({Url(port), R"([{"op":"read","nodes":["ns=1;s=Grp.Dev.I4"]}])",
                               Secure(clientPki, "alice", R"("user":"alice","password":"secret")")});
    EXPECT_EQ(named.status, 0);
    // The named session is the factory's second client and carries the user name alice.
    EXPECT_TRUE(WaitForText(log, "USER:#2 <alice>", 5000));
    // An empty op list with a wrong password must still make the client fail, because the login
    // itself is refused.
    NodeRun wrong = RunClient({Url(port), R"([])", Secure(clientPki, "alice", R"("user":"alice","password":"guess")")});
    EXPECT_NE(wrong.status, 0) << "a wrong password is refused";

    // Stop: the endpoint process and its port are gone.
    ASSERT_FALSE(ChildrenRunning(getpid(), "endpoint.js").empty());
    EXPECT_EQ(StopServer(), 0);
    EXPECT_TRUE(ChildrenRunning(getpid(), "endpoint.js").empty());
    // The port no longer accepts connections once the server is stopped.
    EXPECT_FALSE(PortAccepts(port));

    // Restart with a tag added meanwhile: the table is registered as it stands.
    ASSERT_EQ(AddTag(N(u"Grp.Dev.New"), VT_I4), 0);
    TagRecord r = Record(VT_I4, 192);
    r.value.lVal = 77;
    ASSERT_EQ(UpdateTag(N(u"Grp.Dev.New"), r), 0);
    ASSERT_EQ(StartServer(100, OnStarted, nullptr), 0);
    // The callback has now run twice in all, once for each start.
    ASSERT_TRUE(WaitStarted(2));
    NodeRun again = RunClient({Url(port), R"([{"op":"read","nodes":["ns=1;s=Grp.Dev.New","ns=1;s=Grp.Dev.Dbl"]}])"});
    ASSERT_EQ(again.status, 0);
    const std::string *added = FindLine(again, "value", "ns=1;s=Grp.Dev.New");
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(JsonField(*added, "status"), "Good");
    EXPECT_EQ(JsonField(*added, "value"), "77");
    const std::string *written = FindLine(again, "value", "ns=1;s=Grp.Dev.Dbl");
    ASSERT_NE(written, nullptr);
    // The value written by the client earlier survives the restart, because the endpoint serves it
    // from the table.
    EXPECT_EQ(JsonField(*written, "value"), "2.5") << "the table's value, as the client wrote it";
    // Session numbering goes on across the restart: the third client overall is #3.
    EXPECT_TRUE(WaitForText(log, "USER:#3 <{unknown}>", 5000));
    EXPECT_EQ(StopServer(), 0);
    EXPECT_TRUE(ChildrenRunning(getpid(), "endpoint.js").empty());
}

// An endpoint process that hangs (stopped, so its socket stays open) answers
// no PING: within the watchdog's limit it is killed and started anew, and
// clients are served again.
TEST(UaEndpoint, AHungEndpointIsKilledAndStartedAgain) {
    TempDir dir;
    int port = FreePort();
    UseFolder(dir, "port = " + std::to_string(port) + "\npki = " + OPCGATE_TEST_BINARY_DIR + "/pki\nwatchdog = 3\n");
    ASSERT_EQ(AddTag(N(u"Grp.Live"), VT_I4), 0);
    TagRecord r = Record(VT_I4, 192);
    r.value.lVal = 41;
    ASSERT_EQ(UpdateTag(N(u"Grp.Live"), r), 0);
    // No start callback is given; readiness is learned from the toolkit log line instead.
    ASSERT_EQ(StartServer(100, nullptr, nullptr), 0);
    const std::string toolkitLog = dir.path() + "/LOPC-exe.log";
    ASSERT_TRUE(WaitForText(toolkitLog, "OPC UA endpoint listening", 60000));
    // A quiet endpoint that answers is left alone beyond the limit.
    std::this_thread::sleep_for(std::chrono::seconds(5));
    std::vector<int> endpoint = ChildrenRunning(getpid(), "endpoint.js");
    ASSERT_EQ(endpoint.size(), 1u);
    // A timeout of 0 checks the log once, without waiting.
    EXPECT_FALSE(WaitForText(toolkitLog, "taken for hung", 0));

    const auto stoppedAt = std::chrono::steady_clock::now();
    // SIGSTOP freezes the process but leaves its socket open, so only the missing PING answers can
    // reveal it.
    ASSERT_EQ(kill(endpoint[0], SIGSTOP), 0);
    EXPECT_TRUE(WaitForText(toolkitLog, "has not answered for", 8000));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - stoppedAt).count();
    // The bound of 6 s is the 3 s limit, plus 1 s for the next PING, plus 2 s for the check.
    EXPECT_LE(seconds, 3 + 1 + 2) << "the limit, a third of it for the next PING, and the check's second";
    // "signal Killed" shows that the watchdog ended the process by SIGKILL and that the supervisor
    // then scheduled a new start 1 s later.
    EXPECT_TRUE(WaitForText(toolkitLog, "ended unexpectedly (signal Killed); starting it again in 1 s", 5000));
    EXPECT_TRUE(WaitForText(toolkitLog, "started anew", 10000));
    // The update is made after the new endpoint has started, so reading 42 shows that live updates
    // reach it.
    r.value.lVal = 42;
    ASSERT_EQ(UpdateTag(N(u"Grp.Live"), r), 0);

    NodeRun run = RunClient({Url(port), R"([{"op":"read","nodes":["ns=1;s=Grp.Live"]}])"});
    ASSERT_EQ(run.status, 0);
    const std::string *line = FindLine(run, "value", "ns=1;s=Grp.Live");
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(JsonField(*line, "value"), "42");
    std::vector<int> now = ChildrenRunning(getpid(), "endpoint.js");
    ASSERT_EQ(now.size(), 1u);
    // A different pid confirms a new process rather than the stopped one resumed.
    EXPECT_NE(now[0], endpoint[0]);
    EXPECT_EQ(StopServer(), 0);
    EXPECT_TRUE(ChildrenRunning(getpid(), "endpoint.js").empty());
    Clear();
}

TEST(UaEndpoint, AnEndpointThatDiesIsStartedAgainWithTheWholeTable) {
    TempDir dir;
    int port = FreePort();
    UseFolder(dir, "port = " + std::to_string(port) + "\npki = " + OPCGATE_TEST_BINARY_DIR + "/pki\n");
    ASSERT_EQ(AddTag(N(u"Grp.Live"), VT_I4), 0);
    TagRecord r = Record(VT_I4, 192);
    r.value.lVal = 41;
    ASSERT_EQ(UpdateTag(N(u"Grp.Live"), r), 0);
    ASSERT_EQ(StartServer(100, nullptr, nullptr), 0);
    const std::string toolkitLog = dir.path() + "/LOPC-exe.log";
    ASSERT_TRUE(WaitForText(toolkitLog, "OPC UA endpoint listening", 60000));

    std::vector<int> endpoint = ChildrenRunning(getpid(), "endpoint.js");
    ASSERT_EQ(endpoint.size(), 1u);
    // This test has no watchdog. The process is simply killed, and the supervisor alone must
    // notice and restart it.
    kill(endpoint[0], SIGKILL);
    EXPECT_TRUE(WaitForText(toolkitLog, "ended unexpectedly (signal Killed); starting it again in 1 s", 5000));
    r.value.lVal = 42;  // updated while no endpoint runs
    ASSERT_EQ(UpdateTag(N(u"Grp.Live"), r), 0);
    // The new endpoint is given the whole table, including the value 42 set while no endpoint ran,
    // as the read below checks.
    EXPECT_TRUE(WaitForText(toolkitLog, "started anew", 10000));

    NodeRun run = RunClient({Url(port), R"([{"op":"read","nodes":["ns=1;s=Grp.Live"]}])"});
    ASSERT_EQ(run.status, 0);
    const std::string *line = FindLine(run, "value", "ns=1;s=Grp.Live");
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(JsonField(*line, "status"), "Good");
    EXPECT_EQ(JsonField(*line, "value"), "42");
    EXPECT_EQ(StopServer(), 0);
    EXPECT_TRUE(ChildrenRunning(getpid(), "endpoint.js").empty());
}
