// Serial master figures on pseudo-terminals served by the instrument
// simulator: Modbus requests of 8 bytes answered with 37 bytes (Kedr's
// counter block, input registers 64..79).
//
//   exchanges per second on one port and on two ports at once, for Marlin's
//   master and for libmodbus's RTU master against the same simulator;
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
#include "sim/tty.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint8_t kAddress = 1;
constexpr uint16_t kFirstRegister = 64;
constexpr uint16_t kRegisters = 16;
constexpr uint8_t kReplyLen = 37;

// One simulated line: a Kedr at address 1 behind a pty, and a COM number
// mapped to the pty in the ports folder beside this program.
class Line {
public:
    Line() {
        auto kedr = bus.add<sim::Kedr>(kAddress);
        for (int i = 0; i < 16; ++i) kedr->setCounter(i, static_cast<uint16_t>(100 + i));
        std::string error;
        if (!sim::openPty(pty_, error)) {
            std::fprintf(stderr, "serial_bench: %s\n", error.c_str());
            std::exit(1);
        }
        sim::LineOptions options;
        options.protocol = sim::LineProtocol::Modbus;
        options.trace = [this](bool incoming, const std::vector<uint8_t> &) {
            if (!incoming) replyOut_.store(SteadyNowNs(), std::memory_order_release);
        };
        server_ = std::make_unique<sim::LineServer>(bus, pty_.master, options);
        server_->start();
        const std::string dir = serial::PortsDir();
        mkdir(dir.c_str(), 0755);
        for (int n = 1; n <= 255 && com_ == 0; ++n) {
            const std::string link = dir + "/COM" + std::to_string(n);
            struct stat st;
            if (lstat(link.c_str(), &st) == 0 && stat(link.c_str(), &st) != 0) unlink(link.c_str());
            if (symlink(pty_.path.c_str(), link.c_str()) == 0) {
                com_ = n;
                link_ = link;
            }
        }
    }
    ~Line() {
        if (!link_.empty()) unlink(link_.c_str());
        server_->stop();
        sim::closePty(pty_);
    }
    int com() const { return com_; }
    const std::string &path() const { return pty_.path; }
    // When the simulator last began writing a reply (steady-clock ns).
    int64_t replyOut() const { return replyOut_.load(std::memory_order_acquire); }

    sim::Bus bus;

private:
    sim::Pty pty_;
    std::unique_ptr<sim::LineServer> server_;
    std::atomic<int64_t> replyOut_{0};
    int com_ = 0;
    std::string link_;
};

struct Run {
    long exchanges = 0;
    long failures = 0;
    double seconds = 0;
    std::vector<double> outUs, inUs, inHostUs;
    double rate() const { return seconds > 0 ? exchanges / seconds : 0; }
};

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
    m.Protocol = 0;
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
    Run r;
    const auto start = Clock::now();
    const auto end = start + std::chrono::duration<double>(seconds);
    while (Clock::now() < end) one(&r);
    r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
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
    Run r;
    const auto start = Clock::now();
    const auto end = start + std::chrono::duration<double>(seconds);
    while (Clock::now() < end) one(&r);
    r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    modbus_close(ctx);
    modbus_free(ctx);
    return r;
}

template <class F>
std::pair<Run, Run> TwoAtOnce(Line &a, Line &b, F f) {
    Run ra, rb;
    std::thread ta([&] { ra = f(a); });
    std::thread tb([&] { rb = f(b); });
    ta.join();
    tb.join();
    return {ra, rb};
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
    const uint64_t before = line.bus.at(kAddress)->requestCount();
    port.StartPolling();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const uint64_t requests = line.bus.at(kAddress)->requestCount() - before;
    sTagData_dll rec{};
    port.CopySignal(0, 16, rec);
    *failures = rec.Quality == 1 && rec.Value.uiVal == 100 ? 0 : 1;
    // The port goes with its polling thread still on the line: destruction
    // stops the thread between driver calls, and the master lets the tty go.
    return requests / 2.0 / seconds;
}

void Row(const char *what, double perSecond, long failures) {
    std::printf("  %-44s %10.0f /s%s\n", what, perSecond, failures ? "  (with failures!)" : "");
}

double MedianRate(const std::vector<double> &rates) { return Percentile(rates, 0.5); }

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

    std::vector<double> m1, l1, m2, l2, cycles;
    long failures[5] = {};
    Run timing;  // every exchange of Marlin's one-port runs
    for (int r = 0; r < rounds; ++r) {
        Run m = MarlinExchanges(a, seconds, true);
        m1.push_back(m.rate());
        failures[0] += m.failures;
        timing.exchanges += m.exchanges;
        timing.outUs.insert(timing.outUs.end(), m.outUs.begin(), m.outUs.end());
        timing.inUs.insert(timing.inUs.end(), m.inUs.begin(), m.inUs.end());
        timing.inHostUs.insert(timing.inHostUs.end(), m.inHostUs.begin(), m.inHostUs.end());

        const Run l = LibmodbusExchanges(a, seconds);
        l1.push_back(l.rate());
        failures[1] += l.failures;

        const auto [ma, mb] = TwoAtOnce(a, b, [&](Line &x) { return MarlinExchanges(x, seconds, false); });
        m2.push_back(ma.rate() + mb.rate());
        failures[2] += ma.failures + mb.failures;

        const auto [la, lb] = TwoAtOnce(a, b, [&](Line &x) { return LibmodbusExchanges(x, seconds); });
        l2.push_back(la.rate() + lb.rate());
        failures[3] += la.failures + lb.failures;

        long cf = 0;
        const double c = PluginCycles(a, seconds, &cf);
        if (c >= 0) cycles.push_back(c);
        failures[4] += cf;
    }

    std::printf("Exchanges per second (median of rounds)\n");
    Row("Marlin master, one port", MedianRate(m1), failures[0]);
    Row("libmodbus RTU, one port", MedianRate(l1), failures[1]);
    Row("Marlin master, two ports at once (sum)", MedianRate(m2), failures[2]);
    Row("libmodbus RTU, two ports at once (sum)", MedianRate(l2), failures[3]);
    if (!cycles.empty()) Row("Kedr plug-in poll cycles (2 exchanges each)", MedianRate(cycles), failures[4]);

    std::printf("\nMarlin's own time per exchange, one port (%ld exchanges)        median      p99\n",
                timing.exchanges);
    std::printf("  Send called -> request on the line               %8.1f us %8.1f us\n",
                Percentile(timing.outUs, 0.5), Percentile(timing.outUs, 0.99));
    std::printf("  reply on the line -> Send returns                %8.1f us %8.1f us\n",
                Percentile(timing.inUs, 0.5), Percentile(timing.inUs, 0.99));
    std::printf("    of which: reply read -> Send returns           %8.1f us %8.1f us\n",
                Percentile(timing.inHostUs, 0.5), Percentile(timing.inHostUs, 0.99));
    std::printf("  both directions (sum of the medians)             %8.1f us\n",
                Percentile(timing.outUs, 0.5) + Percentile(timing.inUs, 0.5));
    return 0;
}
