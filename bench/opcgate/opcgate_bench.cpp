// Figures of the OPC adaptor with 10000 tags: one UpdateTag pass over all
// of them, one push into the toolkit's cache and on to the endpoint, the
// time from UpdateTag to a subscribed OPC UA client receiving the value,
// and the endpoint process's memory. Prints figures; judges nothing.
#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <dirent.h>
#include <fstream>
#include <mutex>
#include <netinet/in.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "adaptor_state.h"
#include "lotoolkit.h"
#include "opcgate.h"
#include "tag_table.h"
#include "test_support.h"

namespace {

using namespace opcgate_test;
using Clock = std::chrono::steady_clock;

constexpr int kGroups = 100;
constexpr int kPerGroup = 100;
constexpr int kTags = kGroups * kPerGroup;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

int64_t WallMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

struct Stats {
    double median, p90, min, max;
};

Stats Summarise(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    auto at = [&](double q) { return v[std::min(v.size() - 1, static_cast<size_t>(q * (v.size() - 1) + 0.5))]; };
    return {at(0.5), at(0.9), v.front(), v.back()};
}

int EndpointPid() {
    const std::vector<int> pids = ChildrenRunning(getpid(), "endpoint.js");
    return pids.empty() ? -1 : pids.back();
}

std::u16string Name(int i) {
    std::string s = "Bench.G" + std::to_string(i / kPerGroup) + ".T" + std::to_string(i % kPerGroup);
    return std::u16string(s.begin(), s.end());
}

const OLECHAR *N(const std::u16string &s) { return reinterpret_cast<const OLECHAR *>(s.c_str()); }

// The OPC UA client, subscribed to one tag; its lines are collected with
// their arrival.
class Watcher {
public:
    Watcher(int port, const std::string &node, int until) {
        std::string ops = "[{\"op\":\"watch\",\"node\":\"" + node + "\",\"until\":" + std::to_string(until) +
                          ",\"publishingMs\":100,\"timeoutMs\":600000}]";
        int fd = -1;
        pid_ = SpawnClient({"opc.tcp://127.0.0.1:" + std::to_string(port), ops}, &fd);
        if (pid_ < 0) std::exit(1);
        reader_ = std::thread([this, fd] {
            std::string pending;
            char buf[4096];
            ssize_t n;
            while ((n = read(fd, buf, sizeof buf)) > 0) {
                pending.append(buf, static_cast<size_t>(n));
                size_t nl;
                while ((nl = pending.find('\n')) != std::string::npos) {
                    std::lock_guard<std::mutex> lock(lock_);
                    lines_.push_back(pending.substr(0, nl));
                    pending.erase(0, nl + 1);
                    wake_.notify_all();
                }
            }
            close(fd);
        });
    }
    ~Watcher() {
        waitpid(pid_, nullptr, 0);
        reader_.join();
    }
    // Waits for a line containing text; returns it, or empty after timeoutMs.
    std::string WaitFor(const std::string &text, int timeoutMs) {
        std::unique_lock<std::mutex> lock(lock_);
        auto until = Clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            while (!lines_.empty()) {
                std::string l = lines_.front();
                lines_.pop_front();
                if (l.find(text) != std::string::npos) return l;
            }
            if (wake_.wait_until(lock, until) == std::cv_status::timeout) return "";
        }
    }

private:
    pid_t pid_ = -1;
    std::thread reader_;
    std::mutex lock_;
    std::condition_variable wake_;
    std::deque<std::string> lines_;
};

int64_t AtOf(const std::string &line) {
    size_t at = line.find("\"at\":");
    return at == std::string::npos ? 0 : std::atoll(line.c_str() + at + 5);
}

void UpdatePass(double base) {
    TagRecord r{};
    r.value.vt = VT_R8;
    r.quality = 192;
    for (int i = 0; i < kTags; ++i) {
        r.value.dblVal = base + i;
        UpdateTag(N(Name(i)), r);
    }
}

}  // namespace

int main() {
    std::string dir = std::string(OPCGATE_BENCH_DIR) + "/run";
    std::string mk = "mkdir -p '" + dir + "'";
    if (std::system(mk.c_str()) != 0) return 1;
    int port = FreePort();
    {
        std::ofstream settings(dir + "/opcua-endpoint.conf");
        settings << "port = " << port << "\nsecurity = None\npki = " << dir << "/pki\n";
    }
    setenv("MARLIN_OPCUA_SETTINGS", (dir + "/opcua-endpoint.conf").c_str(), 1);
    setenv("MARLIN_LOG_DIR", dir.c_str(), 1);
    // The figures go to standard output; what the service writes there and
    // the logs' copies on standard error go to files of the run folder.
    int figures = dup(1);
    if (!std::freopen((dir + "/stderr.log").c_str(), "w", stderr) ||
        !std::freopen((dir + "/stdout.log").c_str(), "w", stdout))
        return 1;

    for (int i = 0; i < kTags; ++i)
        if (AddTag(N(Name(i)), VT_R8) != 0) return 2;
    UpdatePass(0);

    auto startAt = Clock::now();
    if (StartServer(100, nullptr, nullptr) != 0) return 3;
    double classReady = Ms(Clock::now() - startAt);

    // A client subscribed to the first tag; its first value tells that the
    // endpoint serves the whole table.
    const int kSamples = 20;
    Watcher watcher(port, "ns=1;s=Bench.G0.T0", kSamples);
    if (watcher.WaitFor("\"op\":\"watching\"", 120000).empty()) return 4;
    double serving = Ms(Clock::now() - startAt);
    watcher.WaitFor("\"op\":\"changed\"", 10000);  // the current value

    // UpdateTag passes over all tags.
    std::vector<double> passes;
    for (int k = 0; k < 30; ++k) {
        auto t0 = Clock::now();
        UpdatePass(1000.0 * (k + 1));
        passes.push_back(Ms(Clock::now() - t0));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }

    // UpdateTag to the subscribed client: the first tag carries the sample
    // number, every tag changes as in the host's 500 ms pass.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    std::vector<double> latency;
    for (int k = 1; k <= kSamples; ++k) {
        TagRecord r{};
        r.value.vt = VT_R8;
        r.quality = 192;
        int64_t t0 = WallMs();
        r.value.dblVal = k;
        UpdateTag(N(Name(0)), r);
        for (int i = 1; i < kTags; ++i) {
            r.value.dblVal = 100000.0 * k + i;
            UpdateTag(N(Name(i)), r);
        }
        std::string line = watcher.WaitFor("\"value\":" + std::to_string(k) + ",", 10000);
        if (!line.empty()) latency.push_back(static_cast<double>(AtOf(line) - t0));
        // About the host's 500 ms, spread so that the updates do not keep
        // one phase against the push period and the publishing interval.
        std::this_thread::sleep_for(std::chrono::milliseconds(500 + (k * 37) % 100));
    }

    // One push of 10000 changed records, driven here rather than by the
    // service loop, and the time until the endpoint has applied them.
    loService *service = LopcAdaptor::State().service.load();
    std::vector<double> pushes, applied, carried;
    for (int k = 0; k < 10; ++k) {
        UpdatePass(-1000.0 * (k + 1));
        LopcAdaptor::Table().TakeChanged();  // this push, not the loop's
        uint64_t before = 0, after = 0;
        loServiceFlush(service, 60000);
        loServiceCounters(service, &before, nullptr);
        auto t0 = Clock::now();
        LopcAdaptor::Table().Push(service, nullptr);
        pushes.push_back(Ms(Clock::now() - t0));
        loServiceFlush(service, 60000);
        applied.push_back(Ms(Clock::now() - t0));
        loServiceCounters(service, &after, nullptr);
        carried.push_back(static_cast<double>(after - before));
    }

    int pid = EndpointPid();
    long rss = StatusKb(pid, "VmRSS:"), hwm = StatusKb(pid, "VmHWM:");
    StopServer();

    Stats p = Summarise(passes), l = Summarise(latency), q = Summarise(pushes), a = Summarise(applied);
    std::string text;
    char buf[512];
    std::snprintf(buf, sizeof buf, "opcgate benchmark: %d tags (VT_R8, %d folders), publishing period 100 ms\n", kTags,
                  kGroups);
    text += buf;
    std::snprintf(buf, sizeof buf, "  StartServer to class object registered:     %8.1f ms\n", classReady);
    text += buf;
    std::snprintf(buf, sizeof buf, "  StartServer to a client subscribed:         %8.1f ms\n", serving);
    text += buf;
    std::snprintf(buf, sizeof buf,
                  "  UpdateTag pass over %d tags (30 passes):  median %.2f ms, p90 %.2f, min %.2f, max %.2f\n", kTags,
                  p.median, p.p90, p.min, p.max);
    text += buf;
    std::snprintf(
        buf, sizeof buf,
        "  push of %d changed records (10 pushes):   median %.2f ms, min %.2f, max %.2f (records sent per push: median %.0f)\n",
        kTags, q.median, q.min, q.max, Summarise(carried).median);
    text += buf;
    std::snprintf(buf, sizeof buf,
                  "  push until the endpoint applied them:        median %.1f ms, min %.1f, max %.1f\n", a.median,
                  a.min, a.max);
    text += buf;
    if (!latency.empty()) {
        std::snprintf(
            buf, sizeof buf,
            "  UpdateTag to subscribed client (%zu samples, publishing interval 100 ms): median %.0f ms, p90 %.0f, min %.0f, max %.0f\n",
            latency.size(), l.median, l.p90, l.min, l.max);
        text += buf;
    } else {
        text += "  UpdateTag to subscribed client: no sample arrived\n";
    }
    std::snprintf(buf, sizeof buf, "  endpoint process memory: RSS %.1f MiB, peak %.1f MiB\n", rss / 1024.0,
                  hwm / 1024.0);
    text += buf;
    return write(figures, text.data(), text.size()) == static_cast<ssize_t>(text.size()) ? 0 : 1;
}
