// A small host of the adaptor, as a program links it: it creates tags,
// starts the server and updates the tags every 100 ms until its standard
// input closes. Prints "ready" once the service is up.
//   opcgate_host [tags]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <poll.h>
#include <string>
#include <thread>
#include <unistd.h>

#include "opcgate.h"

int main(int argc, char **argv) {
    int tags = argc > 1 ? std::atoi(argv[1]) : 10;
    for (int i = 0; i < tags; ++i) {
        std::string name = "Host.Tag" + std::to_string(i);
        std::u16string name16(name.begin(), name.end());
        if (AddTag(reinterpret_cast<const OLECHAR *>(name16.c_str()), VT_I4) != 0) return 2;
    }
    if (StartServer(100, nullptr, nullptr) != 0) return 3;
    std::printf("ready\n");
    std::fflush(stdout);
    for (int tick = 0;; ++tick) {
        for (int i = 0; i < tags; ++i) {
            std::string name = "Host.Tag" + std::to_string(i);
            std::u16string name16(name.begin(), name.end());
            TagRecord r{};
            r.value.vt = VT_I4;
            r.value.lVal = tick;
            r.quality = 192;
            UpdateTag(reinterpret_cast<const OLECHAR *>(name16.c_str()), r);
        }
        pollfd in{0, POLLIN, 0};
        if (poll(&in, 1, 100) > 0) {
            char buf[64];
            if (read(0, buf, sizeof buf) <= 0) break;
        }
    }
    StopServer();
    return 0;
}
