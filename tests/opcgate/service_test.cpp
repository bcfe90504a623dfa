// The service's lifecycle: start and stop results, the publishing period,
// failed starts, the class factory as COM clients see it, what reaches the
// endpoint on a push, and the endpoint ending with its program.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "adaptor_state.h"
#include "class_factory.h"
#include "com.h"
#include "lotoolkit.h"
#include "opcgate.h"
#include "test_support.h"
#include "unilog.h"
#include "variant.h"

using namespace opcgate_test;

namespace {

// Builds settings with the given port and the certificate folder under the test binary directory.
std::string Settings(int port) {
    return "port = " + std::to_string(port) + "\npki = " + OPCGATE_TEST_BINARY_DIR + "/pki\n";
}

// Counts start callbacks; tests in which the service never comes up expect it to stay 0.
std::atomic<int> gCalls{0};
void Count(void *) { ++gCalls; }

// Reads the GUID at call time, so it follows whatever SetGUID last left.
CLSID CurrentClsid() {
    CLSID c;
    GetGUID(reinterpret_cast<uint8_t *>(&c));
    return c;
}

// An outer object for aggregation requests: it answers no interface and returns fixed reference
// counts, so nothing it holds is ever freed.
struct FakeOuter final : IUnknown {
    HRESULT QueryInterface(REFIID, void **out) override {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
};

}  // namespace

// A stop with no thread to end reports 0.
TEST(Service, StopWithoutStartDoesNothing) { EXPECT_EQ(StopServer(), 0); }

// Each step starts with a period and reads back the stored one. 50, 30 and 0x10000 + 40 leave the
// previous value, while 51 and 250 replace it. Because the node program is missing, the service
// fails after starting. Until StopServer, each further start returns -1. The log is removed so
// that the next wait for "WinMain(" sees only that round's text.
TEST(Service, PeriodRulesAndAFailedStartHoldsTheThreadObject) {
    TempDir dir;
    UseFolder(dir, "node = /nonexistent/node\n");  // the service cannot be created
    const std::string log = dir.path() + "/Lopc-Sample-exe.log";

    struct Step {
        uint32_t period;
        uint16_t after;
    } steps[] = {{50, 100}, {0x10000 + 40, 100}, {51, 51}, {30, 51}, {250, 250}};
    for (const Step &s : steps) {
        EXPECT_EQ(StartServer(s.period, Count, nullptr), 0) << "with a callback the start returns at once";
        EXPECT_EQ(LopcAdaptor::PublishingPeriod(), s.after) << s.period;
        ASSERT_TRUE(WaitForText(log, "WinMain(", 10000));
        EXPECT_EQ(StartServer(100, Count, nullptr), -1) << "the failed start left its thread object";
        EXPECT_EQ(StopServer(), 0);
        unlink(log.c_str());
    }
    // No round ever brought the service up, so the callback never ran.
    EXPECT_EQ(gCalls.load(), 0) << "the callback runs only when the service is up";
    // One more failing start, kept so that its error lines can be read from both logs.
    UseFolder(dir, "node = /nonexistent/node\n");
    ASSERT_EQ(StartServer(100, Count, nullptr), 0);
    ASSERT_TRUE(WaitForText(log, "WinMain(", 10000));
    std::string text = ReadFile(log);
    EXPECT_NE(text.find("ERROR Lopc-Sample-exe: driver_init() failed. Exiting..."), std::string::npos) << text;
    EXPECT_NE(ReadFile(dir.path() + "/LOPC-exe.log").find("the Node.js program \"/nonexistent/node\" is not found"),
              std::string::npos);
    EXPECT_EQ(StopServer(), 0);
}

// The CLSID is first registered by this process, so the service's own registration fails. A start
// without a callback then waits and returns 1 after about ten seconds (checked between 9.5 and
// 20). It leaves no endpoint child, and a further start returns -1 until StopServer clears the
// thread.
TEST(Service, ClassRegistrationFailingMakesAStartWithoutCallbackWaitAndReturnOne) {
    TempDir dir;
    UseFolder(dir, Settings(FreePort()));
    // Another class object holds the identifier already.
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    uint32_t cookie = 0;
    ASSERT_EQ(CoRegisterClassObject(CurrentClsid(), &LopcAdaptor::Factory(), CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE,
                                    &cookie),
              S_OK);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(StartServer(100, nullptr, nullptr), 1);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GT(seconds, 9.5);
    EXPECT_LT(seconds, 20.0);
    const std::string log = dir.path() + "/Lopc-Sample-exe.log";
    EXPECT_TRUE(WaitForText(log, "ERROR Lopc-Sample-exe: CoRegisterClassObject() failed. Exiting...", 1000));
    EXPECT_TRUE(WaitForText(log, "WinMain(", 10000));
    EXPECT_TRUE(ChildrenRunning(getpid(), "endpoint.js").empty()) << "the service was torn down";
    EXPECT_EQ(StartServer(100, nullptr, nullptr), -1);
    EXPECT_EQ(StopServer(), 0);
    CoRevokeClassObject(cookie);
    CoUninitialize();
}

TEST(Service, TheClassFactoryAsComClientsSeeIt) {
    TempDir dir;
    UseFolder(dir, Settings(FreePort()));
    ASSERT_EQ(AddTag(N(u"G.T"), VT_I4), 0);
    ASSERT_EQ(StartServer(100, nullptr, nullptr), 0) << "without a callback: returns once the service is up";
    const std::string log = dir.path() + "/Lopc-Sample-exe.log";
    LopcAdaptor::myClassFactory &f = LopcAdaptor::Factory();
    // A server count of 1 is the service's own hold before any client.
    EXPECT_EQ(f.ServerCount(), 1) << "the service's own hold";

    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    IClassFactory *factory = nullptr;
    ASSERT_EQ(CoGetClassObject(CurrentClsid(), CLSCTX_LOCAL_SERVER, nullptr, IID_IClassFactory,
                               reinterpret_cast<void **>(&factory)),
              S_OK);
    // A null out pointer is refused with E_INVALIDARG.
    EXPECT_EQ(factory->QueryInterface(IID_IUnknown, nullptr), E_INVALIDARG);
    // Out starts non-null so the test can see that a failed QueryInterface clears it.
    void *out = reinterpret_cast<void *>(1);
    EXPECT_EQ(factory->QueryInterface(CLSID{1, 2, 3, {4}}, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    EXPECT_TRUE(WaitForText(log, "myClassFactory::QueryInterface() Failed", 1000));

    FakeOuter outer;
    IUnknown *unk = nullptr;
    // Aggregation is refused unless IUnknown is asked for, and the refused client adds nothing to
    // the server count.
    EXPECT_EQ(factory->CreateInstance(&outer, IID_IClassFactory, reinterpret_cast<void **>(&unk)),
              CLASS_E_NOAGGREGATION);
    EXPECT_EQ(unk, nullptr);
    EXPECT_EQ(f.ServerCount(), 1);

    // Aggregated with IUnknown: the inner object comes back; its release ends the client.
    ASSERT_EQ(factory->CreateInstance(&outer, IID_IUnknown, reinterpret_cast<void **>(&unk)), S_OK);
    EXPECT_EQ(f.ServerCount(), 2);
    unk->Release();
    EXPECT_EQ(f.ServerCount(), 1);
    EXPECT_TRUE(WaitForText(log, "USERID=<#2 {unknown}>", 1000)) << "client #1 was refused aggregation";

    // A client without the asked interface is released at once.
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_IClassFactory, reinterpret_cast<void **>(&unk)), E_NOINTERFACE);
    EXPECT_TRUE(WaitForText(log, "MESSAGE Lopc-Sample-exe: myClassFactory::loClient QueryInterface() failed", 1000));
    EXPECT_TRUE(WaitForText(log, "USERID=<#3 {unknown}>", 1000));
    EXPECT_EQ(f.ServerCount(), 1);

    // A caller with an identity is logged by it.
    {
        // The caller identity applies only inside this block, around the CreateInstance call.
        CoCallScope call("bob");
        ASSERT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void **>(&unk)), S_OK);
    }
    EXPECT_TRUE(WaitForText(log, "WARNING Lopc-Sample-exe: USER:#4 <bob>", 1000));
    EXPECT_TRUE(WaitForText(log, "DEBUG Lopc-Sample-exe: myClassFactory::server_count = 2", 1000));
    unk->Release();
    EXPECT_TRUE(WaitForText(log, "INFO Lopc-Sample-exe: a_server_finished(1) USERID=<#4 bob>", 1000));

    // LockServer(1) adds one to the server count and LockServer(0) takes it away again.
    EXPECT_EQ(factory->LockServer(1), S_OK);
    EXPECT_EQ(f.ServerCount(), 2);
    EXPECT_EQ(factory->LockServer(0), S_OK);
    EXPECT_EQ(f.ServerCount(), 1);
    EXPECT_TRUE(WaitForText(log, "myClassFactory::LockServer(0)", 1000));
    factory->Release();

    // StopServer drops the service's hold to 0 and revokes the class object, so a new lookup fails
    // with REGDB_E_CLASSNOTREG.
    EXPECT_EQ(StopServer(), 0);
    EXPECT_EQ(f.ServerCount(), 0);
    EXPECT_EQ(CoGetClassObject(CurrentClsid(), CLSCTX_LOCAL_SERVER, nullptr, IID_IClassFactory,
                               reinterpret_cast<void **>(&factory)),
              REGDB_E_CLASSNOTREG)
        << "the class object is revoked";
    CoUninitialize();
}

// Drives the toolkit directly with 100 tags, B.T0 to B.T99 with ids 1 to 100. Tag 0 holds a string
// and the others hold doubles equal to their index. The values counter is cumulative. It stays at
// 100 when the same records, or an equal string in another allocation, are sent again. It rises by
// 3 when record 3's value, record 4's quality and record 5's time change.
TEST(Service, OnlyChangedRecordsReachTheEndpoint) {
    TempDir dir;
    UseFolder(dir, Settings(FreePort()));
    loDriver driver{};
    driver.ldFlags = loDF_BRANCHED_NAMES;
    driver.ldBranchSep = '.';
    loService *service = nullptr;
    ASSERT_EQ(loServiceCreate(&service, &driver, 200), 0);
    CLSID clsid{0xABCDEF01, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
    loVendorInfo vendor{1, 2, 3, 0, "test"};
    ASSERT_EQ(loServiceIdentity(service, &clsid, "Test.Prog", "Test class", &vendor), 0);

    constexpr int kTags = 100;
    std::vector<loTagValue> records(kTags);
    for (int i = 0; i < kTags; ++i) {
        std::string name = "B.T" + std::to_string(i);
        std::u16string name16(name.begin(), name.end());
        VARIANT v;
        VariantInit(&v);
        v.vt = i == 0 ? VT_BSTR : VT_R8;
        v.bstrVal = nullptr;
        ASSERT_EQ(loAddRealTagW(service, &records[i].tvTi, static_cast<uint32_t>(i + 1),
                                reinterpret_cast<const OLECHAR *>(name16.c_str()), 0, 3, &v, 0, nullptr),
                  0);
        records[i].tvValue = v;
        records[i].tvQuality = 192;
        // For tag 0 this writes into the VARIANT union shared with bstrVal, leaving it zero until
        // the string is allocated below.
        records[i].tvValue.dblVal = i;
    }
    loTagId dup = 0;
    VARIANT any;
    VariantInit(&any);
    // A second tag with an existing name is refused with EEXIST.
    EXPECT_EQ(loAddRealTagW(service, &dup, 999, N(u"B.T5"), 0, 3, &any, 0, nullptr), EEXIST);
    records[0].tvValue.bstrVal = SysAllocStringUtf8("first");

    // Pushes the records, waits up to 15 s for the flush and returns the cumulative count of
    // values sent. It also checks that all 100 tags are defined.
    auto sentAfter = [&](const std::vector<loTagValue> &r) {
        EXPECT_EQ(loCacheUpdate(service, static_cast<unsigned>(r.size()), r.data(), nullptr), 0);
        EXPECT_EQ(loServiceFlush(service, 15000), 0);
        uint64_t values = 0, defined = 0;
        loServiceCounters(service, &values, &defined);
        EXPECT_EQ(defined, static_cast<uint64_t>(kTags));
        return values;
    };
    EXPECT_EQ(sentAfter(records), 100u);
    EXPECT_EQ(sentAfter(records), 100u) << "the same records again: nothing crosses";

    // An equal string in another allocation is no change.
    BSTR again = SysAllocStringUtf8("first");
    SysFreeString(records[0].tvValue.bstrVal);
    records[0].tvValue.bstrVal = again;
    EXPECT_EQ(sentAfter(records), 100u);

    records[3].tvValue.dblVal = -1;       // value
    records[4].tvQuality = 0;             // quality
    records[5].tvTime.dwLowDateTime = 7;  // time stamp
    std::vector<loTagValue> other = records;
    // A value whose type differs from the tag's is not taken, and a record with tag id 0 is
    // skipped even though its value changed, so only records 3, 4 and 5 add to the count.
    other[6].tvValue.vt = VT_I4;  // not the tag's type: not taken
    other[7].tvTi = 0;            // no tag: skipped
    other[7].tvValue.dblVal = 1e9;
    EXPECT_EQ(sentAfter(other), 103u);
    SysFreeString(records[0].tvValue.bstrVal);

    // Destroying the service leaves no endpoint child running.
    EXPECT_EQ(loServiceDestroy(service), 0);
    EXPECT_TRUE(ChildrenRunning(getpid(), "endpoint.js").empty());
}

// Spawns the host with its stdin and stdout on pipes, reads until it prints "ready" and then finds
// exactly one endpoint child. A client reads a tag, watches one for three changes and writes
// anonymously. After the host is killed with no clean-up, its endpoint must end within 5 s.
TEST(Service, AProgramLinkingTheLibraryIsServedAndItsEndpointEndsWithIt) {
    TempDir dir;
    int port = FreePort();
    UseFolder(dir, Settings(port) + "anonymous_write = yes\n");  // the client below writes anonymously
    int in[2], out[2];
    ASSERT_EQ(pipe(in), 0);
    ASSERT_EQ(pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    // The child closes the parent's ends, and the parent closes the child's ends below, so that
    // EOF on each pipe follows the other side closing.
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::string host = std::string(OPCGATE_TEST_BINARY_DIR) + "/opcgate_host";
    char *argv[] = {host.data(), nullptr};
    extern char **environ;
    pid_t pid;
    ASSERT_EQ(posix_spawn(&pid, host.c_str(), &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    std::string seen;
    char buf[256];
    ssize_t n;
    // Stops at "ready", or on EOF or a read error, which the assertion below then reports.
    while (seen.find("ready") == std::string::npos && (n = read(out[0], buf, sizeof buf)) > 0)
        seen.append(buf, static_cast<size_t>(n));
    ASSERT_NE(seen.find("ready"), std::string::npos);
    std::vector<int> endpoint = ChildrenRunning(pid, "endpoint.js");
    ASSERT_EQ(endpoint.size(), 1u);

    // A real client reads, subscribes (the host counts up every 100 ms) and writes.
    NodeRun run = RunClient({"opc.tcp://127.0.0.1:" + std::to_string(port), R"([
        {"op":"read","nodes":["ns=1;s=Host.Tag0"]},
        {"op":"watch","node":"ns=1;s=Host.Tag3","count":3,"timeoutMs":20000},
        {"op":"write","node":"ns=1;s=Host.Tag5","dataType":"Int32","value":-1}
    ])"});
    ASSERT_EQ(run.status, 0);
    int changes = 0;
    for (const std::string &l : run.lines) changes += JsonField(l, "op") == "changed";
    EXPECT_GE(changes, 3) << "the subscription saw the value move";  // a busy machine may bring one more
    // The write comes last, so the last output line carries its status.
    EXPECT_EQ(JsonField(run.lines.back(), "status"), "Good");

    kill(pid, SIGKILL);  // no StopServer, no clean-up of any kind
    waitpid(pid, nullptr, 0);
    bool gone = false;
    for (int i = 0; i < 500 && !gone; ++i) {
        std::string stat = ReadFile("/proc/" + std::to_string(endpoint[0]) + "/stat");
        // A process counts as gone when its stat file reads empty or its state field after ") " is
        // Z, a zombie not yet reaped.
        gone = stat.empty() || stat.find(") Z ") != std::string::npos;
        if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(gone) << "the endpoint process outlived its program";
    // Closing in[1] only now keeps the host's stdin open until the kill, so the host cannot end on
    // its own first.
    close(in[1]);
    close(out[0]);
}
