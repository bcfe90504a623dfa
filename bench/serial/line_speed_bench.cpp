// Polling at the line's own speed: the instrument simulator keeps the timing
// of a wire on each pseudo-terminal (11 bits per character, the Modbus
// inter-frame gaps, the instrument's turnaround), and ports poll a Kedr on
// each line through its plug-in, two lines at once. Each line's exchanges
// per second are set against the physical limit that the frame sizes, the
// gaps and the turnaround allow.
//
// Usage: line_speed_bench [seconds per configuration, default 10]
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "Ccom_obj.h"
#include "Cdllsparam.h"
#include "sim/models.h"
#include "sim_process.h"

namespace {

constexpr uint8_t kAddress = 1;
constexpr unsigned kTurnaroundUs = 500;
// Kedr's poll cycle: two 8-byte read requests, answered with 37 bytes
// (16 counters) and 7 bytes (16 inputs in one register).
constexpr int kRequestChars = 8;
constexpr int kReplyChars[] = {37, 7};

double GapSeconds(unsigned baud) { return baud > 19200 ? 0.00175 : 3.5 * 11.0 / baud; }

// The most exchanges per second a wire at `baud` carries for Kedr's cycle:
// each exchange is the request, a gap, the turnaround, the reply and a gap.
double LimitPerSecond(unsigned baud) {
    double cycle = 0;
    for (int reply : kReplyChars)
        cycle += (kRequestChars + reply) * 11.0 / baud + 2 * GapSeconds(baud) + kTurnaroundUs * 1e-6;
    return 2 / cycle;
}

struct PacedLine {
    explicit PacedLine(unsigned b) : baud(b), sim(Options(b), [](sim::Bus &bus) { bus.add<sim::Kedr>(kAddress); }) {}
    static sim::LineOptions Options(unsigned baud) {
        sim::LineOptions o;
        o.protocol = sim::LineProtocol::Modbus;
        o.baud = baud;
        o.paced = true;
        o.turnaround_us = kTurnaroundUs;
        return o;
    }
    unsigned baud;
    bench::SimProcess sim;
};

std::unique_ptr<CCOM_Obj> PollingPort(CDLLsParam &registry, PacedLine &line) {
    auto port = std::make_unique<CCOM_Obj>();
    port->pMaster->COM_Num = static_cast<uint8_t>(line.sim.com());
    port->pMaster->Speed = line.baud;
    port->pMaster->WaitTime = 1000;
    if (!port->pMaster->Open()) std::exit(1);
    auto dev = std::make_unique<CDivObj>();
    if (!registry.SelectByFile("kedr_drv.so") || !registry.BindDevice(*dev)) std::exit(1);
    sCOM_Link_dll link{};
    link.ModAddr = kAddress;
    link.COMNum = line.sim.com();
    link.pSend = port->pMaster->pSend;
    link.pReceipt = port->pMaster->pReceipt;
    if (!dev->Attach(link)) std::exit(1);
    port->vCDivObj.push_back(std::move(dev));
    return port;
}

void Measure(PacedLine &a, PacedLine &b, double seconds) {
    CDLLsParam registry(MARLIN_BENCH_PLUGS_DIR);
    std::vector<std::unique_ptr<CCOM_Obj>> ports;
    ports.push_back(PollingPort(registry, a));
    ports.push_back(PollingPort(registry, b));
    for (auto &p : ports) p->StartPolling();
    std::this_thread::sleep_for(std::chrono::seconds(1));  // settle
    std::vector<LinkStatsSnapshot> before;
    for (auto &p : ports) before.push_back(p->pMaster->Stats().Snapshot());
    const int64_t cpu0 = bench::ProcessCpuNs();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const double cpuMs = (bench::ProcessCpuNs() - cpu0) / 1e6;
    PacedLine *lines[] = {&a, &b};
    long exchanges = 0;
    for (size_t i = 0; i < ports.size(); ++i) {
        const LinkStatsSnapshot now = ports[i]->pMaster->Stats().Snapshot();
        const double rate = (now.good - before[i].good) / seconds;
        const double limit = LimitPerSecond(lines[i]->baud);
        const uint64_t failed = (now.requests - before[i].requests) - (now.good - before[i].good);
        exchanges += static_cast<long>(now.requests - before[i].requests);
        std::printf("  line %zu at %6u baud: %8.2f exchanges/s, limit %8.2f: %5.1f %%%s\n", i + 1, lines[i]->baud, rate,
                    limit, 100 * rate / limit, failed ? "  (failed exchanges!)" : "");
    }
    std::printf("  master processor time: %.1f us per exchange\n\n", exchanges ? cpuMs * 1e3 / exchanges : 0.0);
    for (auto &p : ports) {
        p->pMaster->Close();
        p.reset();
    }
}

}  // namespace

int main(int argc, char **argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
    if (seconds <= 0) {
        std::fprintf(stderr, "usage: line_speed_bench [seconds per configuration, default 10]\n");
        return 2;
    }
    // Simulators first: they are forked before the benchmark has threads.
    PacedLine slowA(9600), slowB(9600), fastA(115200), fastB(115200);
    std::printf("Kedr polled through its plug-in on paced pseudo-terminals, two lines at once;\n"
                "instrument turnaround %u us, %.0f s per configuration\n\n",
                kTurnaroundUs, seconds);
    std::printf("Two lines at 9600 baud\n");
    Measure(slowA, slowB, seconds);
    std::printf("Two lines at 115200 baud\n");
    Measure(fastA, fastB, seconds);
    std::printf("One line at 9600 and one at 115200 baud\n");
    Measure(slowA, fastB, seconds);
    return 0;
}
