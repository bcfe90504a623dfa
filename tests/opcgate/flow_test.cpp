// What reaches the endpoint and when: a client's write is followed by the
// program's own quality and time, and an endpoint that cannot keep up
// (stopped, or running a fraction of the time) holds back the service,
// which keeps only the latest value of each tag meanwhile.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "com.h"
#include "lotoolkit.h"
#include "opcgate.h"
#include "service_impl.h"
#include "test_support.h"
#include "variant.h"

using namespace opcgate_test;
using Clock = std::chrono::steady_clock;

namespace {

// 2024-05-06T07:08:09.123Z as a FILETIME.
constexpr uint64_t kStamp = 133594528891230000ULL;
constexpr const char *kStampText = "2024-05-06T07:08:09.123Z";

FILETIME Frozen() {
    FILETIME t;
    t.dwLowDateTime = static_cast<uint32_t>(kStamp);
    t.dwHighDateTime = static_cast<uint32_t>(kStamp >> 32);
    return t;
}

std::string Url(int port) { return "opc.tcp://127.0.0.1:" + std::to_string(port); }

std::string Settings(int port) {
    return "port = " + std::to_string(port) +
           "\nsecurity = None\nanonymous_write = yes\npki = " + OPCGATE_TEST_BINARY_DIR + "/pki\n";
}

const std::string *FindLine(const NodeRun &run, const std::string &op, const std::string &node) {
    for (const std::string &l : run.lines)
        if (JsonField(l, "op") == op && (node.empty() || JsonField(l, "node") == node)) return &l;
    return nullptr;
}

std::atomic<int> gStarted{0};
void OnStarted(void *) { ++gStarted; }

}  // namespace

// The host of a device that is offline: every 20 ms it takes the tag's value
// as the table holds it (a client's write included) and gives it back with
// quality bad and the time of the last good reading, as the program does for
// a device that does not answer.
TEST(ClientWrites, AWrittenTagShowsTheProgramsQualityAndTimeAgain) {
    TempDir dir;
    const int port = FreePort();
    UseFolder(dir, Settings(port));
    ASSERT_EQ(AddTag(N(u"Dev.Offline"), VT_I4), 0);
    TagRecord r{};
    r.value.vt = VT_I4;
    r.value.lVal = 5;
    r.quality = 0;
    r.timestamp = Frozen();
    ASSERT_EQ(UpdateTag(N(u"Dev.Offline"), r), 0);

    std::atomic<bool> hostRuns{true};
    std::thread host([&] {
        while (hostRuns.load()) {
            TagRecord echo{};
            VariantInit(&echo.value);
            if (GetTagValue(N(u"Dev.Offline"), &echo.value) == 0) {
                echo.quality = 0;
                echo.timestamp = Frozen();
                UpdateTag(N(u"Dev.Offline"), echo);
                VariantClear(&echo.value);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });

    ASSERT_EQ(StartServer(100, OnStarted, nullptr), 0);
    for (int i = 0; i < 1000 && gStarted.load() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(gStarted.load(), 1);
    const std::string node = "ns=1;s=Dev.Offline";
    const std::string values = R"([{"op":"values","nodes":["ns=1;s=Dev.Offline"]}])";

    auto expectBad = [&](const char *when) {
        NodeRun run = RunClient({Url(port), values});
        ASSERT_EQ(run.status, 0) << when;
        const std::string *line = FindLine(run, "value", node);
        ASSERT_NE(line, nullptr) << when;
        EXPECT_EQ(JsonField(*line, "status"), "Bad") << when << ": " << *line;
        EXPECT_EQ(JsonField(*line, "sourceTimestamp"), kStampText) << when << ": " << *line;
    };
    expectBad("before any write");

    // A write of a new value, then one of the value the tag holds already:
    // the program takes both, and the item reads as the program has it.
    for (int round = 0; round < 2; ++round) {
        NodeRun write =
            RunClient({Url(port), R"([{"op":"write","node":"ns=1;s=Dev.Offline","dataType":"Int32","value":7}])"});
        ASSERT_EQ(write.status, 0);
        const std::string *status = FindLine(write, "write", node);
        ASSERT_NE(status, nullptr);
        EXPECT_EQ(JsonField(*status, "status"), "Good") << "the program took the write";
        VARIANT v;
        VariantInit(&v);
        ASSERT_EQ(GetTagValue(N(u"Dev.Offline"), &v), 0);
        EXPECT_EQ(v.lVal, 7);
        expectBad(round == 0 ? "after a write of a new value" : "after a write of the same value");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    expectBad("a second later");

    hostRuns = false;
    host.join();
    EXPECT_EQ(StopServer(), 0);
}

namespace {

// A session's client object: counted, nothing more.
struct SessionObject final : IUnknown {
    std::atomic<ULONG> refs{1};
    HRESULT QueryInterface(REFIID, void **out) override {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++refs; }
    ULONG Release() override {
        ULONG left = --refs;
        if (left == 0) delete this;
        return left;
    }
};

// The class object that accepts the endpoint's sessions.
struct SessionFactory final : IClassFactory {
    HRESULT QueryInterface(REFIID riid, void **out) override {
        if (riid == IID_IUnknown || riid == IID_IClassFactory) {
            *out = static_cast<IClassFactory *>(this);
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    HRESULT CreateInstance(IUnknown *, REFIID, void **out) override {
        *out = static_cast<IUnknown *>(new SessionObject);
        return S_OK;
    }
    HRESULT LockServer(int32_t) override { return S_OK; }
};

// A toolkit service with kTags double tags "F.T<n>" and the records that
// update them all to one number; its class object accepts sessions.
class FlowService {
public:
    static constexpr int kTags = 2000;

    explicit FlowService(int port) : port_(port) {
        CLSID clsid{0x5A5A0001, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        EXPECT_EQ(CoRegisterClassObject(clsid, &factory_, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &cookie_), S_OK);
        loDriver driver{};
        driver.ldFlags = loDF_BRANCHED_NAMES;
        driver.ldBranchSep = '.';
        EXPECT_EQ(loServiceCreate(&service_, &driver, kTags), 0);
        loVendorInfo vendor{1, 0, 0, 0, "flow"};
        EXPECT_EQ(loServiceIdentity(service_, &clsid, "Flow.Test", "Flow test", &vendor), 0);
        records_.resize(kTags);
        for (int i = 0; i < kTags; ++i) {
            std::string name = "F.T" + std::to_string(i);
            std::u16string name16(name.begin(), name.end());
            VARIANT v;
            VariantInit(&v);
            v.vt = VT_R8;
            EXPECT_EQ(loAddRealTagW(service_, &records_[i].tvTi, static_cast<uint32_t>(i + 1),
                                    reinterpret_cast<const OLECHAR *>(name16.c_str()), 0, 3, &v, 0, nullptr),
                      0);
            records_[i].tvValue = v;
            records_[i].tvQuality = 192;
        }
    }
    ~FlowService() {
        EXPECT_EQ(loServiceDestroy(service_), 0);
        CoRevokeClassObject(cookie_);
        CoUninitialize();
    }

    loService *get() const { return service_; }

    // Every tag to base + its index.
    void Push(double base) {
        for (int i = 0; i < kTags; ++i) records_[i].tvValue.dblVal = base + i;
        ASSERT_EQ(loCacheUpdate(service_, kTags, records_.data(), nullptr), 0);
        pushed_ += kTags;
    }

    uint64_t Sent() const {
        uint64_t values = 0;
        loServiceCounters(service_, &values, nullptr);
        return values;
    }
    uint64_t Pushed() const { return pushed_; }

    // A real client reads the first, a middle and the last tag: each holds
    // base + its index.
    void ExpectClientSees(double base) {
        const int probe[] = {0, kTags / 2, kTags - 1};
        std::string ops = R"([{"op":"values","nodes":[)";
        for (int i : probe) ops += std::string(i ? "," : "") + "\"ns=1;s=F.T" + std::to_string(i) + "\"";
        ops += "]}]";
        NodeRun run = RunClient({Url(port_), ops});
        ASSERT_EQ(run.status, 0);
        for (int i : probe) {
            const std::string *line = FindLine(run, "value", "ns=1;s=F.T" + std::to_string(i));
            ASSERT_NE(line, nullptr) << i;
            EXPECT_EQ(JsonField(*line, "status"), "Good") << *line;
            EXPECT_EQ(std::atof(JsonField(*line, "value").c_str()), base + i) << *line;
        }
    }

private:
    int port_;
    SessionFactory factory_;
    uint32_t cookie_ = 0;
    loService *service_ = nullptr;
    std::vector<loTagValue> records_;
    uint64_t pushed_ = 0;
};

// What the service holds for the endpoint stays within the tags and the window.
void ExpectBounded(loService *service, const char *when) {
    const opctoolkit::FlowStats f = opctoolkit::GetFlowStats(service);
    EXPECT_LE(f.dirty, static_cast<size_t>(FlowService::kTags) + 1) << when;
    EXPECT_LE(f.control, 1u) << when;
    EXPECT_LE(f.maxInFlightBytes, opctoolkit::kWindowBytes + 60000) << when;
}

int EndpointPid() {
    std::vector<int> pids = ChildrenRunning(getpid(), "endpoint.js");
    return pids.size() == 1 ? pids[0] : -1;
}

}  // namespace

TEST(BackPressure, AStoppedEndpointHoldsBackTheServiceWhichKeepsTheLatestValues) {
    TempDir dir;
    const int port = FreePort();
    UseFolder(dir, Settings(port));
    FlowService service(port);
    service.Push(0);
    ASSERT_EQ(loServiceFlush(service.get(), 60000), 0);
    const int pid = EndpointPid();
    ASSERT_GT(pid, 0);

    // Pushes go on for a second and a half while the endpoint is stopped.
    const uint64_t sentBefore = service.Sent();
    ASSERT_EQ(kill(pid, SIGSTOP), 0);
    double base = 0;
    const auto until = Clock::now() + std::chrono::milliseconds(1500);
    int rounds = 0;
    while (Clock::now() < until) {
        base = 1e6 * ++rounds;
        service.Push(base);
        if (rounds % 50 == 0) ExpectBounded(service.get(), "while the endpoint is stopped");
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ExpectBounded(service.get(), "after the endpoint was stopped");
    const uint64_t sentStopped = service.Sent() - sentBefore;
    std::printf("endpoint stopped: %d pushes of %d records, %llu records sent\n", rounds, FlowService::kTags,
                static_cast<unsigned long long>(sentStopped));
    EXPECT_LT(sentStopped, service.Pushed() / 4) << "the updates were taken together, not queued";

    ASSERT_EQ(kill(pid, SIGCONT), 0);
    auto t0 = Clock::now();
    ASSERT_EQ(loServiceFlush(service.get(), 60000), 0);
    std::printf("caught up %.0f ms after the endpoint resumed\n",
                std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    service.ExpectClientSees(base);
}

TEST(BackPressure, ASlowEndpointGetsTheLatestValuesWithoutABacklog) {
    TempDir dir;
    const int port = FreePort();
    UseFolder(dir, Settings(port));
    FlowService service(port);
    service.Push(0);
    ASSERT_EQ(loServiceFlush(service.get(), 60000), 0);
    const int pid = EndpointPid();
    ASSERT_GT(pid, 0);
    const long rssBefore = StatusKb(pid, "VmRSS:");

    // The endpoint runs 5 ms of every 45 while the program pushes every
    // tag every 2 ms: far more than it can take.
    std::atomic<bool> throttle{true};
    std::thread throttler([&] {
        while (throttle.load()) {
            kill(pid, SIGSTOP);
            std::this_thread::sleep_for(std::chrono::milliseconds(40));
            kill(pid, SIGCONT);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    const uint64_t sentBefore = service.Sent();
    double base = 0;
    int rounds = 0;
    const auto until = Clock::now() + std::chrono::seconds(4);
    while (Clock::now() < until) {
        base = 1e6 * ++rounds;
        service.Push(base);
        if (rounds % 50 == 0) ExpectBounded(service.get(), "while the endpoint is slow");
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ExpectBounded(service.get(), "after the endpoint was slow");
    throttle = false;
    throttler.join();
    kill(pid, SIGCONT);
    const uint64_t sent = service.Sent() - sentBefore;

    auto t0 = Clock::now();
    ASSERT_EQ(loServiceFlush(service.get(), 120000), 0);
    const double catchUpMs = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    const long rssAfter = StatusKb(pid, "VmRSS:");
    std::printf("throttled endpoint: %d pushes of %d records, %llu records sent; caught up in %.0f ms; "
                "endpoint RSS %.1f -> %.1f MiB\n",
                rounds, FlowService::kTags, static_cast<unsigned long long>(sent), catchUpMs, rssBefore / 1024.0,
                rssAfter / 1024.0);
    // Without the window the endpoint read everything the socket had and
    // queued it: a quarter of the records went out, and it needed well over
    // a second to work off its queue once it ran again (printed above, not
    // asserted: the time depends on the machine's load). With it, what waits
    // is bounded (ExpectBounded) and the updates are taken together.
    EXPECT_LT(sent, service.Pushed() / 6) << "the updates were taken together, not queued";
    service.ExpectClientSees(base);
}
