// A healthy instrument beside dead ones: Sokol polled through its plug-in on a
// paced pseudo-terminal (a wire's timing at 9600 baud), alone, then with two
// instruments on its line that never answer (an Orlan and a Kedr, WAITTIME
// 750 ms), with and without the demotion of dead devices. Sokol's poll cycles
// per second, after 12 s of settling, are set against its rate alone.
//
// Usage: demotion_bench [seconds per configuration, default 40]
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

constexpr unsigned kBaud = 9600;
constexpr unsigned kTurnaroundUs = 500;
constexpr uint16_t kWaitTime = 750;
constexpr int kSokolRequests = 2;  // wire breaks and channel values, one cycle
constexpr std::chrono::seconds kSettle{12};

struct Device {
    const char *plugin;
    int address;
};

void AddDevice(CDLLsParam &registry, CCOM_Obj &port, const Device &d) {
    auto dev = std::make_unique<CDivObj>();
    if (!registry.SelectByFile(d.plugin) || !registry.BindDevice(*dev)) std::exit(1);
    sCOM_Link_dll link{};
    link.ModAddr = d.address;
    link.COMNum = port.pMaster->COM_Num;
    link.pSend = port.pMaster->pSend;
    link.pReceipt = port.pMaster->pReceipt;
    if (!dev->Attach(link)) std::exit(1);
    port.vCDivObj.push_back(std::move(dev));
}

// Sokol's good poll cycles per second on the line, with the given devices
// beside it (none of them on the simulator's bus: they never answer).
double SokolRate(bench::SimProcess &sim, const std::vector<Device> &dead, uint16_t demoteAfter, double seconds) {
    CDLLsParam registry(MARLIN_BENCH_PLUGS_DIR);
    auto port = std::make_unique<CCOM_Obj>();
    port->pMaster->COM_Num = static_cast<uint8_t>(sim.com());
    port->pMaster->Speed = kBaud;
    port->pMaster->WaitTime = kWaitTime;
    port->pMaster->DemoteAfter = demoteAfter;
    if (!port->pMaster->Open()) std::exit(1);
    AddDevice(registry, *port, {"sokol_drv.so", 1});
    for (const Device &d : dead) AddDevice(registry, *port, d);
    port->StartPolling();
    // Measured once the dead devices have been demoted (three failed
    // exchanges each, a guard time apart): the steady state of the line.
    std::this_thread::sleep_for(kSettle);
    const LinkStatsSnapshot before = port->vCDivObj[0]->Stats.Snapshot();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const LinkStatsSnapshot after = port->vCDivObj[0]->Stats.Snapshot();
    port->pMaster->Close();
    port.reset();
    return static_cast<double>(after.good - before.good) / kSokolRequests / seconds;
}

}  // namespace

int main(int argc, char **argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 40.0;
    if (seconds <= 0) {
        std::fprintf(stderr, "usage: demotion_bench [seconds per configuration, default 40]\n");
        return 2;
    }
    sim::LineOptions o;
    o.protocol = sim::LineProtocol::Modbus;
    o.baud = kBaud;
    o.paced = true;
    o.turnaround_us = kTurnaroundUs;
    // The simulator is forked before the benchmark has threads.
    bench::SimProcess sim(o, [](sim::Bus &bus) { bus.add<sim::Sokol>(1); });
    const std::vector<Device> dead = {{"orlan_drv.so", 2}, {"kedr_drv.so", 3}};
    std::printf("Sokol on a paced line at %u baud, WAITTIME %u ms, %.0f s per configuration\n", kBaud, kWaitTime,
                seconds);
    const double alone = SokolRate(sim, {}, 3, seconds);
    std::printf("  alone:                                   %6.2f cycles/s\n", alone);
    const double demoted = SokolRate(sim, dead, 3, seconds);
    std::printf("  two dead devices beside it, demoted:     %6.2f cycles/s  %5.1f %% of alone\n", demoted,
                100 * demoted / alone);
    const double undemoted = SokolRate(sim, dead, 0, seconds);
    std::printf("  two dead devices beside it, no demotion: %6.2f cycles/s  %5.1f %% of alone\n", undemoted,
                100 * undemoted / alone);
    return 0;
}
