// Devices of one plug-in polled at the same time from different threads, as
// the polling threads of two ports do, while the GUI thread creates and
// deletes other devices of the same plug-in. Each device must decode and
// stamp only its own replies.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "cycle_script.h"

namespace {

constexpr int kCycles = 300;

// A Sokol on its own line: the channel values are base + cycle + channel,
// the wire-break byte is the low byte of base + cycle.
Reply SokolLine(const Frame &request, int base, std::atomic<int> &cycle) {
    std::this_thread::yield();
    const uint8_t addr = request[0];
    if (request[1] == 0x04) {
        Frame r{addr, 0x04, 16};
        for (int ch = 0; ch < 8; ++ch) {
            const int v = base + cycle.load() + ch;
            r.push_back(static_cast<uint8_t>(v >> 8));
            r.push_back(static_cast<uint8_t>(v));
        }
        return {WithCrc16(r)};
    }
    const Frame r{addr, 0x02, 1, static_cast<uint8_t>(base + cycle.load())};
    return {WithCrc16(r)};
}

void PollSokol(const Plugin &p, int base, std::atomic<bool> &failed) {
    ScriptedLink line(base & 0xFF);
    std::atomic<int> cycle{0};
    line.SetResponder([&](const Frame &req) { return SokolLine(req, base, cycle); });
    Device dev(p, line.link());
    for (int c = 0; c < kCycles && !failed; ++c) {
        cycle = c;
        dev.Cycle();
        for (int ch = 0; ch < 8; ++ch) {
            const auto want = static_cast<uint32_t>(base + c + ch) & 0xFFFF;
            if (dev.data(8 + ch).Value.ulVal != want || dev.data(8 + ch).Quality != 1 ||
                dev.data(ch).Value.boolVal != (((base + c) >> ch) & 1) || dev.data(ch).Quality != 1) {
                ADD_FAILURE() << "device " << base << " cycle " << c << " channel " << ch << ": "
                              << dev.data(8 + ch).Value.ulVal << " != " << want;
                failed = true;
                break;
            }
        }
    }
    for (const auto &s : line.Sent())
        if (s.bytes[0] != (base & 0xFF)) failed = true;
}

TEST(PluginConcurrency, SokolDevicesPolledFromSeveralThreadsKeepTheirOwnState) {
    const Plugin &p = Plugin::Load("sokol_drv");
    std::atomic<bool> failed{false};
    std::atomic<bool> stop{false};
    std::thread gui([&] {
        // Devices come and go meanwhile, as configuration commands on the GUI thread would.
        ScriptedLink idle;
        while (!stop) {
            Device d(p, idle.link());
            EXPECT_EQ(d.count(), 16);
        }
    });
    std::vector<std::thread> ports;
    for (int base : {0x100, 0x2200, 0x4300, 0x6400})
        ports.emplace_back(PollSokol, std::cref(p), base, std::ref(failed));
    for (auto &t : ports) t.join();
    stop = true;
    gui.join();
    EXPECT_FALSE(failed);
}

TEST(PluginConcurrency, VegaDevicesPolledFromSeveralThreadsKeepTheirOwnState) {
    const Plugin &p = Plugin::Load("vega_drv");
    std::atomic<bool> failed{false};
    auto poll = [&](int base) {
        ScriptedLink line(base & 0xFF);
        std::atomic<int> cycle{0};
        line.SetResponder([&](const Frame &) {
            std::this_thread::yield();
            Frame content(116, 0);
            content[0] = static_cast<uint8_t>(base & 0xFF);  // the address asked, echoed
            for (int k = 0; k < 48; ++k) {
                const int w = (base + cycle.load() + k) & 0x7FFF;
                content[static_cast<std::size_t>(7 + 2 * k)] = static_cast<uint8_t>(w);
                content[static_cast<std::size_t>(8 + 2 * k)] = static_cast<uint8_t>(w >> 8);
            }
            return Reply{VegaReply(content)};
        });
        Device dev(p, line.link());
        for (int c = 0; c < kCycles / 3 && !failed; ++c) {
            cycle = c;
            dev.Cycle();
            for (int k = 0; k < 48; ++k) {
                const auto want = static_cast<uint32_t>((base + c + k) & 0x7FFF);
                if (dev.data(48 + k).Value.ulVal != want || dev.data(48 + k).Quality != 1) {
                    ADD_FAILURE() << "device " << base << " cycle " << c << " word " << k;
                    failed = true;
                    break;
                }
            }
        }
    };
    std::vector<std::thread> ports;
    for (int base : {0x0C0, 0x1DB, 0x2000}) ports.emplace_back(poll, base);
    for (auto &t : ports) t.join();
    EXPECT_FALSE(failed);
}

}  // namespace
