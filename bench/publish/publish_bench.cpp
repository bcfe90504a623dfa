// Figures of the publishing pass with 10000 linked tags: CAppCore::PublishTick
// against the bare UpdateTagAt pass over the same tags' slots (what the tick
// hands opcgate), so that the core's own share shows; the bare UpdateTag pass
// over their names as the reference of an update by name, and the two other
// look-ups by name a pass by name made per tag (TagExists, GetTagValue), each
// timed alone over all tags. Prints figures; judges nothing.
//
// The configuration: kPorts ports that are never opened (their polling
// threads pace themselves and call the driver without any I/O), each with
// kDevicesPerPort devices of the benchmark's own plug-in (Plugs beside this
// program) of kSignals signals, one group per device with a tag for every
// signal. No OPC client connects: nothing is written back.
// Live operation starts the ordinary way (EnterViewMode), with the OPC UA
// endpoint on a free port; the run loop's timer is never served, the passes
// are called here directly.
//
//   publish_bench [rounds]    (default 200; each round takes about 0.6 s)
//   publish_bench --live [seconds]
//
// --live instead serves the program's event loop for that long (default 30 s)
// as live operation does: every poll cycle of every device (about every 50 ms)
// changes its read-only signals and has its port's tags published when it
// comes (at most every 20 ms per port), besides the 500 ms tick. It prints the
// processor time of the GUI thread, which makes every pass, and of the whole
// program (the polling threads, opcgate's service thread, the toolkit's
// threads) per second of the run.
#include <QCoreApplication>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>
#include <vector>

#include "App_core.h"
#include "dialogs.h"
#include "dynlib.h"
#include "filetime.h"
#include "opcgate.h"
#include "opcgate_index.h"
#include "test_support.h"
#include "variant.h"

namespace {

// Processor time (user and system) of the calling thread, and of the process.
double ThreadCpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}
double ProcessCpuMs() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    auto ms = [](const timeval &t) {
        return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3;
    };
    return ms(u.ru_utime) + ms(u.ru_stime);
}

using Clock = std::chrono::steady_clock;

constexpr int kPorts = 5;
constexpr int kDevicesPerPort = 2;
constexpr int kSignals = 1000;  // per device, the most a device may have
constexpr int kTags = kPorts * kDevicesPerPort * kSignals;
constexpr const char *kPlugin = "bench_drv.so";

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

struct Stats {
    double median, p90, min, max;
};

Stats Summarise(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    auto at = [&](double q) { return v[std::min(v.size() - 1, static_cast<size_t>(q * (v.size() - 1) + 0.5))]; };
    return {at(0.5), at(0.9), v.front(), v.back()};
}

const OLECHAR *N(const std::u16string &s) { return reinterpret_cast<const OLECHAR *>(s.c_str()); }

// A pause before every timed pass, so that each one starts as a tick of the
// run loop does, after a rest (caches as cold as the rest leaves them); five
// of them make a round of about 600 ms. The jitter keeps the
// passes from holding one phase against the adaptor's 100 ms push.
void Gap(int k) { std::this_thread::sleep_for(std::chrono::milliseconds(105 + (k * 37) % 40)); }

double LoadAverage() {
    double l[1] = {0};
    return getloadavg(l, 1) == 1 ? l[0] : -1;
}

template <class F> double Timed(F &&f) {
    const auto t0 = Clock::now();
    f();
    return Ms(Clock::now() - t0);
}

struct Series {
    const char *label;
    std::vector<double> ms;
};

}  // namespace

int main(int argc, char **argv) {
    const bool live = argc > 1 && std::string(argv[1]) == "--live";
    const int liveSeconds = live && argc > 2 ? std::max(1, std::atoi(argv[2])) : 30;
    const int rounds = !live && argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;

    const std::string dir = std::string(PUBLISH_BENCH_DIR) + "/run";
    if (std::system(("mkdir -p '" + dir + "'").c_str()) != 0) return 1;
    const int port = opcgate_test::FreePort();
    {
        std::ofstream settings(dir + "/opcua-endpoint.conf");
        settings << "port = " << port << "\nsecurity = None\npki = " << dir << "/pki\n";
    }
    setenv("MARLIN_OPCUA_SETTINGS", (dir + "/opcua-endpoint.conf").c_str(), 1);
    setenv("MARLIN_LOG_DIR", dir.c_str(), 1);
    setenv("MARLIN_OPC_REGISTRY", (dir + "/registry").c_str(), 1);
    // The figures go to standard output; what the service writes there and
    // the logs' copies on standard error go to files of the run folder.
    const int figures = dup(1);
    if (!std::freopen((dir + "/stderr.log").c_str(), "w", stderr) ||
        !std::freopen((dir + "/stdout.log").c_str(), "w", stdout))
        return 1;
    auto say = [figures](const std::string &text) {
        return write(figures, text.data(), text.size()) == ssize_t(text.size());
    };
    char buf[512];

    QCoreApplication app(argc, argv);
    // Messages and questions are recorded (and answered Yes), so that the
    // run can tell whether any pass met an error.
    ScriptedDialogs dialogs(true);
    ScopedDialogService scoped(dialogs);

    const double loadBefore = LoadAverage();
    auto core = std::make_unique<CAppCore>();
    if (!core->pDLLsParam->SelectByFile(kPlugin)) {
        say(std::string("publish bench: ") + kPlugin + " not found in " + PlugsDir() + "\n");
        return 2;
    }
    using WritesTaken = unsigned long (*)();
    auto writesTaken = reinterpret_cast<WritesTaken>(
        ModuleSymbol(core->pDLLsParam->vDLLs[static_cast<size_t>(core->pDLLsParam->Selected)].Binding.hModule,
                     "bench_writes_taken"));

    // Ports that are never opened, their devices, one group per device.
    for (int p = 0; p < kPorts; ++p) {
        auto com = std::make_unique<CCOM_Obj>();
        com->pMaster->WaitTime = CRead_Vega::kMinIdlePauseMs;  // a poll cycle about every 50 ms
        for (int d = 0; d < kDevicesPerPort; ++d) {
            auto dev = std::make_unique<CDivObj>();
            if (!core->pDLLsParam->BindDevice(*dev)) return 3;
            sCOM_Link_dll link{};
            link.ModAddr = d + 1;
            link.COMNum = p + 1;
            link.pSend = com->pMaster->pSend;
            link.pReceipt = com->pMaster->pReceipt;
            if (!dev->Attach(link)) return 3;
            auto group = std::make_unique<COPC_Tags_Group>();
            group->Name = "Port" + std::to_string(p + 1) + ".Dev" + std::to_string(d + 1);
            for (int s = 0; s < dev->SigCount; ++s) {
                auto tag = std::make_unique<COPC_Tag_Obj>();
                tag->Link(p, d, s, dev->pSigInfo[static_cast<size_t>(s)]);
                tag->SetGroupName(group->Name);
                group->vOPC_Tags.push_back(std::move(tag));
            }
            core->Groups().push_back(std::move(group));
            com->vCDivObj.push_back(std::move(dev));
        }
        core->Ports().push_back(std::move(com));
    }

    const auto startAt = Clock::now();
    if (!core->EnterViewMode() || core->LiveTagCount() != static_cast<size_t>(kTags) || TagCount() != kTags + 1) {
        say("publish bench: live operation did not start with " + std::to_string(kTags) + " tags\n");
        return 4;
    }
    const double startLiveMs = Ms(Clock::now() - startAt);
    // The endpoint builds its nodes before it listens: once it accepts, the
    // whole table is served.
    while (!opcgate_test::PortAccepts(port)) {
        if (Clock::now() - startAt > std::chrono::minutes(2)) {
            say("publish bench: the OPC UA endpoint did not come up\n");
            return 5;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const double servingMs = Ms(Clock::now() - startAt);
    std::this_thread::sleep_for(std::chrono::seconds(2));  // the endpoint settles
    for (int k = 0; k < 5; ++k) {
        core->PublishTick();
        Gap(k);
    }
    if (live) {
        // The run loop's timer and the polls' wakes are served from here on.
        core->PublishTick();
        const double load0 = LoadAverage();
        const double thread0 = ThreadCpuMs(), process0 = ProcessCpuMs();
        const auto wall0 = Clock::now();
        // How old the first read-only tag's record in opcgate's table is, looked
        // at every 7 ms: published on the tick alone it would be up to the
        // tick's 500 ms and a poll cycle old.
        std::u16string first;
        for (const auto &e : core->LiveTags())
            if (e.Linked && e.SigIdx == 0) {
                first = Utf8ToUtf16(e.FullName);
                break;
            }
        std::vector<double> ages;
        QTimer look;
        look.callOnTimeout([&] {
            TagRecord r{};
            if (GetTag(N(first), &r) == 0 && r.quality == 192)
                ages.push_back(static_cast<double>(FileTimeToU64(NowUtc()) - FileTimeToU64(r.timestamp)) / 1e4);
            VariantClear(&r.value);
        });
        look.start(7);
        QTimer::singleShot(liveSeconds * 1000, &app, &QCoreApplication::quit);
        app.exec();
        look.stop();
        const Stats age = Summarise(ages);
        const double wallS = Ms(Clock::now() - wall0) / 1000.0;
        const double threadMs = ThreadCpuMs() - thread0, processMs = ProcessCpuMs() - process0;
        const double load1 = LoadAverage();
        const size_t messages = dialogs.entries().size() + dialogs.logs().size();
        core.reset();
        std::snprintf(
            buf, sizeof buf,
            "publish benchmark, live: %d tags (%d ports not open, %d devices of %d signals, 80%% of them "
            "changing every poll cycle of about 50 ms), %.1f s\n"
            "  load average (1 min): %.2f at the start, %.2f at the end\n"
            "  processor time per second: GUI thread (every publishing pass) %.1f ms (%.2f %% of a core); "
            "whole program %.1f ms (%.2f %%)\n"
            "  age of a published record (a read-only tag, looked at every 7 ms): median %.0f ms, p90 %.0f ms, "
            "max %.0f ms\n"
            "  %zu dialog messages or log lines\n",
            kTags, kPorts, kPorts * kDevicesPerPort, kSignals, wallS, load0, load1, threadMs / wallS,
            threadMs / wallS / 10.0, processMs / wallS, processMs / wallS / 10.0, age.median, age.p90, age.max,
            messages);
        return say(buf) ? 0 : 1;
    }

    const size_t dialogsBefore = dialogs.entries().size() + dialogs.logs().size();
    const unsigned long writesBefore = writesTaken ? writesTaken() : 0;

    // The same names as the core's, in UTF-16 beforehand; the records are
    // the core's own as it published them last (its values, so that the
    // writable tags show no client write to the next tick).
    std::vector<std::u16string> names;
    names.reserve(kTags);
    for (const auto &e : core->LiveTags())
        if (e.Linked) names.push_back(Utf8ToUtf16(e.FullName));
    std::vector<TagRecord> records(names.size());
    std::vector<TagSlot> tagSlots(names.size());
    for (size_t i = 0; i < names.size(); ++i)
        if (FindTag(N(names[i]), &tagSlots[i]) != 0) {
            say("publish bench: a tag is not in opcgate's table\n");
            return 6;
        }

    Series tick{"PublishTick", {}}, updateAt{"UpdateTagAt pass (by slot)", {}}, update{"UpdateTag pass (by name)", {}},
        exists{"TagExists pass", {}}, getValue{"GetTagValue pass", {}};
    std::vector<double> share;  // tick minus the bare pass by slot, round by round
    const double loadStart = LoadAverage();
    int failures = 0;
    for (int k = 0; k < rounds; ++k) {
        int g = 5 * k;
        const double t = Timed([&] { core->PublishTick(); });
        tick.ms.push_back(t);
        Gap(g++);

        for (size_t i = 0; i < names.size(); ++i) records[i] = core->LiveTags()[i].Record;
        const double a = Timed([&] {
            for (size_t i = 0; i < tagSlots.size(); ++i) failures += UpdateTagAt(tagSlots[i], &records[i]) != 0;
        });
        updateAt.ms.push_back(a);
        share.push_back(t - a);
        Gap(g++);

        update.ms.push_back(Timed([&] {
            for (size_t i = 0; i < names.size(); ++i) failures += UpdateTag(N(names[i]), records[i]) != 0;
        }));
        Gap(g++);

        // The two other look-ups by name a pass by name made for every tag,
        // each in a pass of its own.
        exists.ms.push_back(Timed([&] {
            for (const auto &n : names) failures += TagExists(N(n)) != 1;
        }));
        Gap(g++);
        getValue.ms.push_back(Timed([&] {
            for (const auto &n : names) {
                Variant v;
                failures += GetTagValue(N(n), v.get()) != 0;
            }
        }));
        Gap(g++);
    }
    const double loadEnd = LoadAverage();
    const size_t dialogsAfter = dialogs.entries().size() + dialogs.logs().size();
    const unsigned long writesAfter = writesTaken ? writesTaken() : 0;
    core.reset();  // stops the service and the polling threads

    std::string text;
    std::snprintf(buf, sizeof buf,
                  "publish benchmark: %d tags (%d ports not open, %d devices of %d signals: VT_R8, VT_R4, VT_I4, "
                  "VT_BOOL, 20%% writable), %d rounds\n",
                  kTags, kPorts, kPorts * kDevicesPerPort, kSignals, rounds);
    text += buf;
    std::snprintf(buf, sizeof buf,
                  "  load average (1 min): %.2f before start, %.2f when timing began, %.2f at the end\n", loadBefore,
                  loadStart, loadEnd);
    text += buf;
    std::snprintf(buf, sizeof buf, "  EnterViewMode: %.0f ms; endpoint serving after %.0f ms\n", startLiveMs,
                  servingMs);
    text += buf;
    auto line = [&](const Series &s) {
        const Stats st = Summarise(s.ms);
        std::snprintf(buf, sizeof buf, "  %-32s median %6.2f ms, p90 %6.2f, min %6.2f, max %6.2f\n", s.label, st.median,
                      st.p90, st.min, st.max);
        text += buf;
    };
    line(tick);
    line(updateAt);
    const Stats ts = Summarise(tick.ms), as = Summarise(updateAt.ms), ss = Summarise(share);
    std::snprintf(
        buf, sizeof buf,
        "  core's share (tick - UpdateTagAt):  medians %.2f - %.2f = %.2f ms; per round: median %.2f, p90 %.2f\n",
        ts.median, as.median, ts.median - as.median, ss.median, ss.p90);
    text += buf;
    text += "  by name, for scale: the bare UpdateTag pass over the same records, and the two other look-ups\n"
            "  a pass by name made per tag, each alone in a pass over all tags:\n";
    line(update);
    line(exists);
    line(getValue);
    std::snprintf(
        buf, sizeof buf,
        "  during timing: %zu dialog messages or log lines, %lu write requests taken by the driver, %d failed "
        "calls in the bare passes\n",
        dialogsAfter - dialogsBefore, writesAfter - writesBefore, failures);
    text += buf;
    return say(text) ? 0 : 1;
}
