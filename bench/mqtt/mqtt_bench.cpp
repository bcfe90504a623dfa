// Figures of the Sparkplug B edge node at 10000 tags changing every second:
// metrics delivered to a host on a local Mosquitto (started here on a free
// port), the publisher's processor time and memory, and the cost of the
// publishing pass's side (Offer for every tag and EndPass) on its thread.
// Passes run every 500 ms, as the run loop's; every value changes once a
// second. 10 devices of 1000 metrics (Double, Float, Int32 and Boolean in
// turn). Run:
//   build/bench/mqtt/mqtt_bench [seconds]
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <filesystem>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "sparkplug_node.h"

// The children get this environment, so posix_spawnp searches its PATH for "mosquitto".
extern char **environ;

namespace {

using namespace sparkplug;
using Clock = std::chrono::steady_clock;

// Binding to port 0 on loopback makes the kernel pick an unused port, and getsockname reads back
// which one; the socket is closed before the number is returned.
int FreePort() {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr *>(&a), &len);
    close(s);
    return ntohs(a.sin_port);
}

// args is taken by value so that its strings outlive the char pointers in argv until posix_spawnp
// returns; argv ends with the null pointer exec requires. Standard output goes to out when it is
// given (created or truncated, mode 0600); standard error always goes to /dev/null.
pid_t Spawn(std::vector<std::string> args, const char *out = nullptr) {
    std::vector<char *> argv;
    for (auto &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (out) posix_spawn_file_actions_addopen(&fa, 1, out, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    return pid;
}

// rfind(key, 0) == 0 is a prefix test, and atol skips the blanks after the key: "VmRSS:   12345
// kB" gives 12345. A key that no line starts with gives 0.
long StatusKb(const char *key) {
    std::ifstream f("/proc/self/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + std::strlen(key));
    return 0;
}

// User plus system time of the whole process, the node's own threads included; 1 s 600000 µs and 0
// s 500000 µs give 1 + 1.1 = 2.1 s.
double CpuS() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Only the calling thread's time, so that the pass figures leave out the node's other threads.
double ThreadCpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

}  // namespace

int main(int argc, char **argv) {
    // The default of 30 seconds makes 60 passes.
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 30;
    constexpr int kDevices = 10, kPerDevice = 1000;
    // The process number keeps the folders of runs at the same time apart.
    const std::string dir = "/tmp/mqtt-bench-" + std::to_string(getpid());
    std::filesystem::create_directories(dir);
    const int port = FreePort();
    {
        std::ofstream conf(dir + "/mosquitto.conf");
        conf << "listener " << port << " 127.0.0.1\nallow_anonymous true\npersistence false\n";
    }
    // The broker reads the configuration just written, which has it listen only on loopback, take
    // anonymous clients and keep nothing on disk.
    const pid_t broker = Spawn({"mosquitto", "-c", dir + "/mosquitto.conf"}, "/dev/null");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const std::string hostOut = dir + "/host.txt";
    // The last argument, seconds + 8, is more than the 3 s wait, the passes and the 2 s drain take
    // together.
    const pid_t host =
        Spawn({"/usr/bin/python3", MQTT_BENCH_HOST, SPARKPLUG_PROTO, std::to_string(port), std::to_string(seconds + 8)},
              hostOut.c_str());
    std::this_thread::sleep_for(std::chrono::seconds(3));  // the host subscribed

    NodeModel model;
    model.ports = 5;
    const DataType types[] = {DataType::Double, DataType::Float, DataType::Int32, DataType::Boolean};
    for (int d = 0; d < kDevices; ++d) {
        DeviceDef dev{"Device " + std::to_string(d), {}};
        for (int i = 0; i < kPerDevice; ++i) {
            MetricDef m;
            m.name = "Group " + std::to_string(d) + "/Tag " + std::to_string(i);
            m.type = types[i % 4];
            m.device = static_cast<uint32_t>(d);
            // A device lists indices into model.metrics: metric 1002 is device 1's Tag 2. Because
            // kPerDevice is a multiple of 4, m % 4 equals i % 4, so metric 1002 is a Float.
            dev.metrics.push_back(static_cast<uint32_t>(model.metrics.size()));
            model.metrics.push_back(m);
        }
        model.devices.push_back(std::move(dev));
    }
    Settings s;
    s.brokers = {"tcp://127.0.0.1:" + std::to_string(port)};
    s.clientId = "bench-node";
    s.node = "bench";
    // Taken before the node exists, so the printed figures set its memory and time against them.
    const long rssBefore = StatusKb("VmRSS:");
    const double cpuBefore = CpuS();
    std::vector<double> passMs, passCpuMs;
    {
        SparkplugNode node(s, model, [](const std::string &) {});
        if (!node.Start(dir + "/buffer.bin")) return 1;
        // All devices are reported as answering on every pass.
        const std::vector<bool> answering(kDevices, true);
        const auto t0 = Clock::now();
        for (int pass = 0; pass < seconds * 2; ++pass) {
            // One wall-clock time stamp serves every sample of the pass.
            const uint64_t nowMs = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                             std::chrono::system_clock::now().time_since_epoch())
                                                             .count());
            // Passes 0 and 1 give 0, passes 2 and 3 give 1, so each value changes on every other
            // pass.
            const uint64_t second = static_cast<uint64_t>(pass / 2);  // a new value every second
            const auto a = Clock::now();
            const double c = ThreadCpuMs();
            for (uint32_t m = 0; m < model.metrics.size(); ++m) {
                Sample smp;
                smp.timeMs = nowMs;
                smp.good = true;
                switch (model.metrics[m].type) {
                case DataType::Double: {
                    // At second 3, metric 4 gets 3.004. The double's bits are copied unchanged
                    // into the 64-bit field.
                    const double v = static_cast<double>(second) + m * 0.001;
                    std::memcpy(&smp.value.bits, &v, 8);
                    break;
                }
                case DataType::Float: {
                    // The float's 32 bits sit in the low half of the field.
                    const float v = static_cast<float>(second) + static_cast<float>(m) * 0.5f;
                    uint32_t b;
                    std::memcpy(&b, &v, 4);
                    smp.value.bits = b;
                    break;
                }
                case DataType::Boolean: smp.value.bits = second & 1; break;
                // Int32, the only type left: at second 2, metric 2 gets 16.
                default: smp.value.bits = second * 7 + m; break;
                }
                node.Offer(m, smp);
            }
            node.EndPass(answering);
            // Only the Offer loop and EndPass are timed, not the sleep.
            passCpuMs.push_back(ThreadCpuMs() - c);
            passMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - a).count());
            // Sleeping until t0 plus a multiple of 500 ms keeps the schedule from drifting; a pass
            // that overruns its slot is followed at once by the next.
            std::this_thread::sleep_until(t0 + std::chrono::milliseconds(500 * (pass + 1)));
        }
        std::this_thread::sleep_for(std::chrono::seconds(2));  // the last ones out
        const Status st = node.Stats();
        const long rss = StatusKb("VmRSS:"), hwm = StatusKb("VmHWM:");
        const double cpu = CpuS() - cpuBefore;
        // The sorted figures give percentiles by index: of 60 passes, the median is entry 30 and
        // p90 is entry 54.
        std::sort(passMs.begin(), passMs.end());
        std::sort(passCpuMs.begin(), passCpuMs.end());
        std::printf("mqtt_bench: %d metrics (%d devices), every value changing once a second, %d s\n",
                    kDevices * kPerDevice, kDevices, seconds);
        std::printf("  node: sent %llu messages, buffered %llu, dropped %llu\n",
                    static_cast<unsigned long long>(st.sent), static_cast<unsigned long long>(st.buffered),
                    static_cast<unsigned long long>(st.dropped));
        // The time since cpuBefore covers the passes and the 2 s drain, hence seconds + 2.
        std::printf("  publisher process time: %.2f s over %d s = %.1f %% of one processor\n", cpu, seconds + 2,
                    100.0 * cpu / (seconds + 2));
        std::printf(
            "  pass side (Offer x %d + EndPass): median %.2f ms, p90 %.2f ms, max %.2f ms; thread CPU median %.2f ms\n",
            kDevices * kPerDevice, passMs[passMs.size() / 2], passMs[passMs.size() * 9 / 10], passMs.back(),
            passCpuMs[passCpuMs.size() / 2]);
        std::printf("  memory: RSS %.1f MiB (%.1f MiB before the node), peak %.1f MiB\n", rss / 1024.0,
                    rssBefore / 1024.0, hwm / 1024.0);
    }
    int status = 0;
    // The host has finished and written its file before that file is read.
    waitpid(host, &status, 0);
    std::ifstream f(hostOut);
    std::string line, last;
    while (std::getline(f, line)) last = line;
    unsigned long long ddata = 0, metrics = 0;
    // Only the host's last line is parsed. If it does not match, metrics stays 0.
    std::sscanf(last.c_str(), "ddata %llu metrics %llu", &ddata, &metrics);
    std::printf("  host: %s\n  delivered: %.0f metrics/s\n", last.c_str(), static_cast<double>(metrics) / seconds);
    // The broker is stopped and reaped before the run folder is removed.
    kill(broker, SIGTERM);
    waitpid(broker, &status, 0);
    std::filesystem::remove_all(dir);
    return 0;
}
