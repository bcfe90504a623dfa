// Serial master figures on pseudo-terminals served by the instrument
// simulator: Modbus requests of 8 bytes answered with 37 bytes (Kedr's
// counter block, input registers 64..79).
//
//   exchanges per second on one port and on two ports at once, for Marlin's
//   master and for libmodbus's RTU master against the same simulator, with
//   the processor time (user and system) each master and the simulator take
//   per exchange (the simulator runs in a child process of its own);
//   Marlin's own overhead per exchange: from Send being called to the
//   request on the line (its last byte handed to the tty), and from the
//   reply on the line (the simulator writing it) to Send returning, as
//   median and 99th percentile;
//   whole poll cycles per second through the Kedr plug-in (two requests each).
//
// Usage: serial_bench [seconds per figure and round, default 1] [rounds, default 7]
#include <modbus.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Ccom_master.h"
#include "Ccom_obj.h"
#include "Cdllsparam.h"
#include "com_map.h"
#include "dialogs.h"
#include "sim/bus.h"
#include "sim/frames.h"
#include "sim/line_server.h"
#include "sim/models.h"
#include "sim_process.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint8_t kAddress = 1;
constexpr uint16_t kFirstRegister = 64;
constexpr uint16_t kRegisters = 16;
constexpr uint8_t kReplyLen = 37;

// One simulated line: a Kedr at address 1, served from a child process.
class Line : public bench::SimProcess {
public:
    Line()
        : SimProcess(Options(), [](sim::Bus &bus) {
              auto kedr = bus.add<sim::Kedr>(kAddress);
              for (int i = 0; i < 16; ++i) kedr->setCounter(i, static_cast<uint16_t>(100 + i));
          }) {}

private:
    static sim::LineOptions Options() {
        sim::LineOptions o;
        o.protocol = sim::LineProtocol::Modbus;
        return o;
    }
};

struct Run {
    long exchanges = 0;
    long failures = 0;
    double seconds = 0;
    int64_t cpuNs = 0;     // this process over the timed loop: the master's threads
    int64_t simCpuNs = 0;  // the simulator's process over the same loop
    std::vector<double> outUs, inUs, inHostUs;
    double rate() const { return seconds > 0 ? exchanges / seconds : 0; }
    double cpuUs() const { return exchanges ? cpuNs / 1e3 / exchanges : 0; }
    double simCpuUs() const { return exchanges ? simCpuNs / 1e3 / exchanges : 0; }
};

// Runs one(&r) until the time is up, and takes the processor times around it.
template <class One> Run Timed(Line &line, double seconds, One one) {
    Run r;
    const int64_t cpu0 = bench::ProcessCpuNs(), sim0 = line.CpuNs();
    const auto start = Clock::now();
    const auto end = start + std::chrono::duration<double>(seconds);
    while (Clock::now() < end) one(&r);
    r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    r.cpuNs = bench::ProcessCpuNs() - cpu0;
    r.simCpuNs = line.CpuNs() - sim0;
    return r;
}

double Percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t i = std::min(v.size() - 1, static_cast<size_t>(p * (v.size() - 1) + 0.5));
    return v[i];
}

// Marlin's master: Send and Receipt as a driver calls them.
Run MarlinExchanges(Line &line, double seconds, bool timing) {
    CCOM_master m;
    m.COM_Num = static_cast<uint8_t>(line.com());
    m.Protocol = PortProtocol::Modbus;
    m.WaitTime = 1000;
    if (!m.Open()) std::exit(1);
    const std::vector<uint8_t> request = sim::modbusReadRequest(kAddress, 4, kFirstRegister, kRegisters);
    uint8_t reply[256];
    auto one = [&](Run *r) {
        const uint16_t s = m.Send(request.data(), static_cast<uint8_t>(request.size()), kReplyLen);
        const uint16_t q = m.Receipt(reply, kReplyLen);
        const bool ok = s == 0 && q == 0 && reply[0] == kAddress && reply[2] == 32;
        if (!r) return;
        ++r->exchanges;
        if (!ok) {
            ++r->failures;
            return;
        }
        if (timing) {
            const ExchangeTimes t = m.LastExchange();
            r->outUs.push_back((t.written - t.sendCalled) / 1e3);
            r->inUs.push_back((t.sendReturned - line.replyOut()) / 1e3);
            r->inHostUs.push_back((t.sendReturned - t.replyRead) / 1e3);
        }
    };
    for (int i = 0; i < 200; ++i) one(nullptr);  // warm-up
    const Run r = Timed(line, seconds, one);
    m.Close();
    return r;
}

// libmodbus's RTU master reading the same registers.
Run LibmodbusExchanges(Line &line, double seconds) {
    modbus_t *ctx = modbus_new_rtu(line.path().c_str(), 9600, 'N', 8, 1);
    if (!ctx || modbus_set_slave(ctx, kAddress) != 0 || modbus_connect(ctx) != 0) {
        std::fprintf(stderr, "serial_bench: libmodbus cannot open %s\n", line.path().c_str());
        std::exit(1);
    }
    modbus_set_response_timeout(ctx, 1, 0);
    uint16_t regs[kRegisters];
    auto one = [&](Run *r) {
        const int n = modbus_read_input_registers(ctx, kFirstRegister, kRegisters, regs);
        if (!r) return;
        ++r->exchanges;
        if (n != kRegisters || regs[0] != 100) ++r->failures;
    };
    for (int i = 0; i < 200; ++i) one(nullptr);
    const Run r = Timed(line, seconds, one);
    modbus_close(ctx);
    modbus_free(ctx);
    return r;
}

// Two ports at once, over (nearly) the same window: the exchanges of both,
// this process's time (both masters) as the larger of the two runs' takes,
// and the two simulators' times added.
template <class F> Run TwoAtOnce(Line &a, Line &b, F f) {
    Run ra, rb;
    std::thread ta([&] { ra = f(a); });
    std::thread tb([&] { rb = f(b); });
    ta.join();
    tb.join();
    Run both;
    both.exchanges = ra.exchanges + rb.exchanges;
    both.failures = ra.failures + rb.failures;
    both.seconds = (ra.seconds + rb.seconds) / 2;
    both.cpuNs = std::max(ra.cpuNs, rb.cpuNs);
    both.simCpuNs = ra.simCpuNs + rb.simCpuNs;
    return both;
}

// Whole poll cycles through the Kedr plug-in: two exchanges each (37 and 7 bytes).
double PluginCycles(Line &line, double seconds, long *failures) {
    CDLLsParam registry(MARLIN_BENCH_PLUGS_DIR);
    if (!registry.SelectByFile("kedr_drv.so")) return -1;
    CCOM_Obj port;
    port.pMaster->COM_Num = static_cast<uint8_t>(line.com());
    port.pMaster->WaitTime = 1000;
    if (!port.pMaster->Open()) return -1;
    auto dev = std::make_unique<CDivObj>();
    registry.BindDevice(*dev);
    sCOM_Link_dll link{};
    link.ModAddr = kAddress;
    link.COMNum = line.com();
    link.pSend = port.pMaster->pSend;
    link.pReceipt = port.pMaster->pReceipt;
    if (!dev->Attach(link)) return -1;
    port.vCDivObj.push_back(std::move(dev));
    const uint64_t before = port.pMaster->Stats().Snapshot().good;
    port.StartPolling();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const uint64_t requests = port.pMaster->Stats().Snapshot().good - before;
    sTagData_dll rec{};
    port.CopySignal(0, 16, rec);
    *failures = rec.Quality == 1 && rec.Value.uiVal == 100 ? 0 : 1;
    // The port goes with its polling thread still on the line: destruction
    // stops the thread between driver calls, and the master lets the tty go.
    return requests / 2.0 / seconds;
}

double MedianOf(const std::vector<double> &v) { return Percentile(v, 0.5); }

// One configuration's figures over the rounds.
struct Series {
    explicit Series(const char *n) : name(n) {}
    const char *name;
    std::vector<double> rate, cpuUs, simCpuUs;
    long failures = 0;
    void Add(const Run &r) {
        rate.push_back(r.rate());
        cpuUs.push_back(r.cpuUs());
        simCpuUs.push_back(r.simCpuUs());
        failures += r.failures;
    }
    void Print() const {
        std::printf("  %-40s %9.0f /s  %7.1f us  %7.1f us   (rates %.0f .. %.0f)%s\n", name, MedianOf(rate),
                    MedianOf(cpuUs), MedianOf(simCpuUs), *std::min_element(rate.begin(), rate.end()),
                    *std::max_element(rate.begin(), rate.end()), failures ? "  with failures!" : "");
    }
};

}  // namespace

int main(int argc, char **argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 1.0;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 7;
    if (seconds <= 0 || rounds <= 0) {
        std::fprintf(stderr, "usage: serial_bench [seconds per figure and round, default 1] [rounds, default 7]\n");
        return 2;
    }
    Line a, b;
    std::printf("Modbus RTU, 8-byte request, 37-byte reply (input registers 64..79), pseudo-terminals\n"
                "served by the instrument simulator; %d rounds of %.1f s per figure, Marlin and libmodbus\n"
                "taking turns within each round; rates are the median over the rounds\n\n",
                rounds, seconds);

    Series m1{"Marlin master, one port"}, l1{"libmodbus RTU, one port"}, m2{"Marlin master, two ports at once (sum)"},
        l2{"libmodbus RTU, two ports at once (sum)"};
    std::vector<double> cycles;
    long cycleFailures = 0;
    Run timing;  // every exchange of Marlin's one-port runs
    for (int r = 0; r < rounds; ++r) {
        Run m = MarlinExchanges(a, seconds, true);
        m1.Add(m);
        timing.exchanges += m.exchanges;
        timing.outUs.insert(timing.outUs.end(), m.outUs.begin(), m.outUs.end());
        timing.inUs.insert(timing.inUs.end(), m.inUs.begin(), m.inUs.end());
        timing.inHostUs.insert(timing.inHostUs.end(), m.inHostUs.begin(), m.inHostUs.end());
        l1.Add(LibmodbusExchanges(a, seconds));
        m2.Add(TwoAtOnce(a, b, [&](Line &x) { return MarlinExchanges(x, seconds, false); }));
        l2.Add(TwoAtOnce(a, b, [&](Line &x) { return LibmodbusExchanges(x, seconds); }));
        long cf = 0;
        const double c = PluginCycles(a, seconds, &cf);
        if (c >= 0) cycles.push_back(c);
        cycleFailures += cf;
    }

    std::printf("Medians over the rounds                       exchanges   processor time per exchange\n"
                "                                                            master     simulator\n");
    for (const Series *x : {&m1, &l1, &m2, &l2}) x->Print();
    if (!cycles.empty())
        std::printf("  %-40s %9.0f /s%s\n", "Kedr plug-in poll cycles (2 exchanges each)", MedianOf(cycles),
                    cycleFailures ? "  with failures!" : "");

    std::printf("\nMarlin's own time per exchange, one port (%ld exchanges)        median      p99\n",
                timing.exchanges);
    std::printf("  Send called -> request on the line               %8.1f us %8.1f us\n", Percentile(timing.outUs, 0.5),
                Percentile(timing.outUs, 0.99));
    std::printf("  reply on the line -> Send returns                %8.1f us %8.1f us\n", Percentile(timing.inUs, 0.5),
                Percentile(timing.inUs, 0.99));
    std::printf("    of which: reply read -> Send returns           %8.1f us %8.1f us\n",
                Percentile(timing.inHostUs, 0.5), Percentile(timing.inHostUs, 0.99));
    std::printf("  both directions (sum of the medians)             %8.1f us\n",
                Percentile(timing.outUs, 0.5) + Percentile(timing.inUs, 0.5));
    return 0;
}
