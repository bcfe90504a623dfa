// Sessions opened at once: the service with 10000 tags, then
// sessions_bench.js opens N sessions from one client process (each with a
// connection of its own) and prints how long their activation took; the
// endpoint's memory before and after. Three rounds. Prints figures; judges
// nothing.
//   build/bin/opcgate_sessions_bench [N]
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <unistd.h>

#include "opcgate.h"
#include "test_support.h"

using namespace opcgate_test;

int main(int argc, char **argv) {
    const int sessions = argc > 1 ? std::atoi(argv[1]) : 100;
    TempDir dir;
    const int port = FreePort();
    // Room for the sessions as anonymous ones (80 % of max_sessions).
    const int room = sessions * 2;
    UseFolder(dir, "port = " + std::to_string(port) + "\npki = " + dir.path() +
                       "/pki\nsecurity = None\nmax_sessions = " + std::to_string(room) +
                       "\nmax_connections = " + std::to_string(room) + "\n");
    for (int i = 0; i < 10000; ++i) {
        std::string s = "Bench.G" + std::to_string(i / 100) + ".T" + std::to_string(i % 100);
        std::u16string n(s.begin(), s.end());
        AddTag(reinterpret_cast<const OLECHAR *>(n.c_str()), VT_R8);
    }
    if (StartServer(100, nullptr, nullptr) != 0) return 1;
    const std::string url = "opc.tcp://127.0.0.1:" + std::to_string(port);
    for (int i = 0; i < 600 && !PortAccepts(port); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const std::vector<int> pids = ChildrenRunning(getpid(), "endpoint.js");
    const int pid = pids.empty() ? -1 : pids.back();
    std::printf("sessions benchmark: %d sessions at once from one process, 10000 tags\n", sessions);
    std::printf("  endpoint RSS before: %.1f MiB\n", StatusKb(pid, "VmRSS:") / 1024.0);
    for (int round = 1; round <= 3; ++round) {
        NodeRun run =
            RunNode({std::string(OPCGATE_BENCH_SOURCE_DIR) + "/sessions_bench.js", url, std::to_string(sessions)});
        std::printf("  round %d: %s\n", round, run.lines.empty() ? "(no output)" : run.lines.back().c_str());
        std::printf("  endpoint RSS after round %d: %.1f MiB, peak %.1f MiB\n", round, StatusKb(pid, "VmRSS:") / 1024.0,
                    StatusKb(pid, "VmHWM:") / 1024.0);
        std::this_thread::sleep_for(std::chrono::seconds(2));
    }
    StopServer();
    return 0;
}
