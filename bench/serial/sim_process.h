// A simulated line served from a child process, so that the benchmark's own
// processor time is the master's alone and the simulator's can be read
// apart: the child runs the instrument simulator on a pseudo-terminal's
// master side; the parent maps a COM number to its slave side in the ports
// folder beside the benchmark.
#pragma once

#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "Ccom_master.h"
#include "com_map.h"
#include "sim/bus.h"
#include "sim/line_server.h"
#include "sim/tty.h"

namespace bench {

class SimProcess {
public:
    // setup puts the instruments on the child's bus. Call before the
    // benchmark starts any thread of its own (the child is forked).
    SimProcess(sim::LineOptions options, const std::function<void(sim::Bus &)> &setup) {
        std::string error;
        if (!sim::openPty(pty_, error)) Fail(error);
        shared_ = static_cast<Shared *>(
            mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
        if (shared_ == MAP_FAILED) Fail("no shared memory");
        new (shared_) Shared{};
        int control[2];
        if (pipe(control) != 0) Fail("no pipe");
        child_ = fork();
        if (child_ < 0) Fail("cannot fork");
        if (child_ == 0) {
            close(control[1]);
            close(pty_.slave);
            sim::Bus bus;
            setup(bus);
            Shared *shared = shared_;
            options.trace = [shared](bool incoming, const std::vector<uint8_t> &) {
                if (!incoming) shared->replyOut.store(SteadyNowNs(), std::memory_order_release);
            };
            sim::LineServer server(bus, pty_.master, options);
            server.start();
            char c;
            while (read(control[0], &c, 1) > 0) {
            }
            server.stop();
            _exit(0);
        }
        close(control[0]);
        control_ = control[1];
        close(pty_.master);
        pty_.master = -1;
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
        if (com_ == 0) Fail("no free COM number");
    }
    ~SimProcess() {
        if (!link_.empty()) unlink(link_.c_str());
        close(control_);
        int status = 0;
        waitpid(child_, &status, 0);
        sim::closePty(pty_);
        munmap(shared_, sizeof(Shared));
    }
    SimProcess(const SimProcess &) = delete;
    SimProcess &operator=(const SimProcess &) = delete;

    int com() const { return com_; }
    const std::string &path() const { return pty_.path; }
    // When the simulator last began writing a reply (steady-clock ns).
    int64_t replyOut() const { return shared_->replyOut.load(std::memory_order_acquire); }
    // The simulator process's processor time so far (user and system), ns.
    int64_t CpuNs() const {
        clockid_t clock;
        timespec ts{};
        if (clock_getcpuclockid(child_, &clock) != 0 || clock_gettime(clock, &ts) != 0) return 0;
        return ts.tv_sec * 1000000000LL + ts.tv_nsec;
    }

private:
    struct Shared {
        std::atomic<int64_t> replyOut{0};
    };
    [[noreturn]] static void Fail(const std::string &why) {
        std::fprintf(stderr, "benchmark: %s\n", why.c_str());
        std::exit(1);
    }

    sim::Pty pty_;
    Shared *shared_ = nullptr;
    pid_t child_ = -1;
    int control_ = -1;
    int com_ = 0;
    std::string link_;
};

// This process's processor time so far (user and system, every thread), ns.
inline int64_t ProcessCpuNs() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

}  // namespace bench
