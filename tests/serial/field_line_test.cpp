// Lines as a plant has them: replies that are not the device's own, a reply
// that trickles in a byte at a time, and a line whose far side goes away and
// comes back under the same COM number. Real plug-ins on pseudo-terminals.
#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>

#include "live_port.h"
#include "sim/frames.h"
#include "sim/models.h"
#include "sim/vega.h"
#include "sim_line.h"

namespace {

using namespace std::chrono_literals;
using namespace serialtest;

using FieldLine = LivePortTest;

bool AnyLogContains(const std::vector<std::string> &logs, const std::string &part) {
    return std::any_of(logs.begin(), logs.end(),
                       [&](const std::string &l) { return l.find(part) != std::string::npos; });
}

// The first descriptor of this process open on a legacy serial port.
std::string OpenTtyS() {
    DIR *d = opendir("/proc/self/fd");
    if (!d) return "";
    std::string found;
    while (const dirent *e = readdir(d)) {
        char target[256];
        const std::string fd = std::string("/proc/self/fd/") + e->d_name;
        const ssize_t n = readlink(fd.c_str(), target, sizeof target - 1);
        if (n > 0 && std::string(target, static_cast<size_t>(n)).rfind("/dev/ttyS", 0) == 0)
            found.assign(target, static_cast<size_t>(n));
    }
    closedir(d);
    return found;
}

size_t Occurrences(const std::string &text, const std::string &part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// An Orlan at address 2 reads input registers 0..2 (function 4): its reply
// is 11 bytes. Each case answers every request with a frame that has a good
// CRC but is not the reply to that request.
TEST_F(FieldLine, AReplyThatIsNotTheDevicesOwnFailsItsRequestAndPublishesNothing) {
    struct Case {
        const char *name;
        Bytes reply;
        uint64_t LinkStatsSnapshot::*counter;
    };
    const Case cases[] = {
        {"from another address", sim::modbusFrame(1, {0x04, 6, 0x00, 0x01, 0x00, 0x02, 0x00, 0x6F}),
         &LinkStatsSnapshot::foreign},
        {"to another function", sim::modbusFrame(2, {0x03, 6, 0x00, 0x01, 0x00, 0x02, 0x00, 0x6F}),
         &LinkStatsSnapshot::foreign},
        {"with a byte count the request does not imply",
         sim::modbusFrame(2, {0x04, 4, 0x00, 0x01, 0x00, 0x02, 0x00, 0x6F}), &LinkStatsSnapshot::foreign},
        {"an exception reply", sim::modbusFrame(2, {0x84, 0x02}), &LinkStatsSnapshot::exceptions},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Pty pty;
        ComLink link(pty.path());
        ASSERT_TRUE(pty.ok());
        Peer peer(pty.master(), [&c](const Bytes &got, int fd) {
            if (!got.empty() && got.size() % 8 == 0) WriteAll(fd, c.reply);
        });
        auto port = Port(static_cast<uint8_t>(link.num()), PortProtocol::Modbus, 150);
        Add(*port, "orlan_drv.so", 2);
        port->StartPolling();
        ASSERT_TRUE(WaitFor([&] { return port->vCDivObj[0]->Stats.Snapshot().requests >= 3; }));
        for (int sig = 0; sig < 4; ++sig) {
            const sTagData_dll r = Rec(*port, 0, sig);
            EXPECT_EQ(r.Quality, 0) << sig;
            EXPECT_EQ(r.Value.ulVal, 0u) << sig;
        }
        const LinkStatsSnapshot s = port->vCDivObj[0]->Stats.Snapshot();
        EXPECT_EQ(s.good, 0u);
        EXPECT_GE(s.*c.counter, 3u);
        Stop(port);
        peer.Stop();
    }
}

// Two Orlans on one line; the one at address 1 answers after 300 ms, past
// the port's 200 ms. Its late reply arrives while the Orlan at address 2 is
// being asked, and must never be taken for that one's.
TEST_F(FieldLine, ALateReplyIsNeverAttributedToTheNextDevice) {
    SimLine line;
    ASSERT_TRUE(line.ok());
    auto late = line.bus.add<sim::Orlan>(1);
    auto next = line.bus.add<sim::Orlan>(2);
    late->setEdgeCount(111);
    late->setTimeCount(1000);
    next->setEdgeCount(222);
    next->setTimeCount(2000);
    sim::Faults slow;
    slow.delay_ms = 300;
    late->setFaults(slow);
    auto port = Port(line.com(), PortProtocol::Modbus, 200);
    // It is demoted while late; asked every second, it is back soon after.
    port->pMaster->DemotePeriod = 1;
    Add(*port, "orlan_drv.so", 1);
    Add(*port, "orlan_drv.so", 2);
    port->StartPolling();

    constexpr int kEdgeCount = 2;
    const auto end = Clock::now() + 3s;
    int samples = 0;
    while (Clock::now() < end) {
        for (int dev = 0; dev < 2; ++dev) {
            const sTagData_dll r = Rec(*port, dev, kEdgeCount);
            if (r.Quality == 1) {
                ASSERT_EQ(r.Value.uiVal, dev == 0 ? 111 : 222) << "device " << dev;
            }
        }
        ++samples;
        std::this_thread::sleep_for(2ms);
    }
    EXPECT_GT(samples, 100);
    EXPECT_GT(port->vCDivObj[1]->Stats.Snapshot().foreign, 0u) << "the late reply reached the next exchange";
    EXPECT_EQ(port->vCDivObj[0]->Stats.Snapshot().good, 0u);

    // Once the first Orlan answers in time again, both are good with their own values.
    late->clearFaults();
    ASSERT_TRUE(
        WaitFor([&] { return Rec(*port, 0, kEdgeCount).Quality == 1 && Rec(*port, 1, kEdgeCount).Quality == 1; }));
    EXPECT_EQ(Rec(*port, 0, kEdgeCount).Value.uiVal, 111);
    EXPECT_EQ(Rec(*port, 1, kEdgeCount).Value.uiVal, 222);
    Stop(port);
}

TEST_F(FieldLine, AVegaReplyDeliveredAByteAtATimeCompletesAtItsClosingDelimiter) {
    SimLine line;
    ASSERT_TRUE(line.ok());
    auto vega = line.bus.add<sim::Vega>(5);
    vega->setWord(3, 0x1234);
    sim::Faults trickle;
    trickle.chunk_size = 1;
    trickle.chunk_gap_ms = 1;
    vega->setFaults(trickle);
    auto port = Port(line.com(), PortProtocol::Vega, 2000);
    Add(*port, "vega_drv.so", 5);
    port->StartPolling();
    ASSERT_TRUE(WaitFor([&] { return port->vCDivObj[0]->Stats.Snapshot().requests >= 3; }));
    const LinkStatsSnapshot s = port->vCDivObj[0]->Stats.Snapshot();
    // Every exchange waited for the whole frame: none ended early (which
    // would fail it and send the next request into the instrument's reply).
    EXPECT_EQ(s.good, s.requests);
    EXPECT_EQ(Rec(*port, 0, 48 + 3).Value.uiVal, 0x1234);
    EXPECT_EQ(Rec(*port, 0, 48 + 3).Quality, 1);
    Stop(port);
}

// The far side goes away (an unplugged adapter), stays away past the first
// attempt to reopen, and a new line appears under the same COM number.
TEST_F(FieldLine, ALineThatComesBackUnderItsComNumberIsPolledAgainWithoutARestart) {
    // A number with no legacy port behind it, so that nothing answers to it
    // while its link is gone.
    const int com = UnmappedCom();
    auto first = std::make_unique<SimLine>(sim::LineOptions{}, com);
    ASSERT_TRUE(first->ok());
    first->bus.add<sim::Kedr>(1)->setCounter(0, 11);
    auto port = Port(static_cast<uint8_t>(com), PortProtocol::Modbus, 300);
    Add(*port, "kedr_drv.so", 1);
    port->StartPolling();
    constexpr int kCounter0 = 16;
    ASSERT_TRUE(WaitFor([&] { return Rec(*port, 0, kCounter0).Quality == 1; }));

    testing::internal::CaptureStderr();
    first.reset();
    ASSERT_TRUE(WaitFor([&] { return Rec(*port, 0, kCounter0).Quality == 0; }, 3000ms));
    EXPECT_FALSE(port->pMaster->IsOpen());
    // Nothing behind the number for a while: the attempts fail on the link
    // the port was opened from, which is said once, and no other tty of the
    // number (its legacy /dev/ttyS port) is ever opened instead.
    const std::string name = "COM" + std::to_string(com);
    const std::string notFound = name + " (" + serial::PortsDir() + "/" + name + "): Порт не найден";
    ASSERT_TRUE(WaitFor([&] { return AnyLogContains(dialogs.logs(), notFound); }, 5000ms))
        << ::testing::PrintToString(dialogs.logs());
    const auto downUntil = std::chrono::steady_clock::now() + 3500ms;  // the attempts at 1, 2 and 4 s
    while (std::chrono::steady_clock::now() < downUntil) {
        EXPECT_EQ(OpenTtyS(), "");
        std::this_thread::sleep_for(20ms);
    }
    const auto lines = dialogs.logs();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string &l) { return l.find("Порт не найден") != std::string::npos; }),
              1);

    SimLine second({}, com);
    ASSERT_TRUE(second.ok());
    second.bus.add<sim::Kedr>(1)->setCounter(0, 22);
    ASSERT_TRUE(WaitFor(
        [&] {
            const sTagData_dll r = Rec(*port, 0, kCounter0);
            return r.Quality == 1 && r.Value.uiVal == 22;
        },
        10000ms));
    const std::string driverLog = testing::internal::GetCapturedStderr();

    const auto logs = dialogs.logs();
    EXPECT_TRUE(AnyLogContains(logs, name + ": связь с портом потеряна")) << ::testing::PrintToString(logs);
    EXPECT_TRUE(AnyLogContains(logs, name + ": порт снова открыт"));
    EXPECT_TRUE(dialogs.texts().empty()) << "no box for a line fault";
    EXPECT_EQ(Occurrences(driverLog, "Ошибка запроса к устройству: 8001"), 1u) << driverLog;
    EXPECT_EQ(Occurrences(driverLog, "устройство снова отвечает"), 1u) << driverLog;
    EXPECT_EQ(port->pMaster->Stats().Snapshot().reconnects, 1u);
    EXPECT_GT(port->vCDivObj[0]->Stats.Snapshot().sendFailures, 0u);
    Stop(port);
}

}  // namespace

namespace {

using namespace std::chrono_literals;
using namespace serialtest;

// The operator closes a port (a configuration change) while its polling
// thread is in the middle of its exchanges: nothing failed on the line, so
// no driver raises the send-failure message, however the close falls.
TEST_F(LivePortTest, ClosingAPortUnderItsPollingThreadRaisesNoMessage) {
    SimLine line;
    ASSERT_TRUE(line.ok());
    auto kedr = line.bus.add<sim::Kedr>(1);
    sim::Faults slow;
    slow.delay_ms = 2;  // keeps an exchange in flight most of the time
    kedr->setFaults(slow);
    testing::internal::CaptureStderr();
    for (int round = 0; round < 10; ++round) {
        auto port = Port(line.com(), PortProtocol::Modbus, 300);
        Add(*port, "kedr_drv.so", 1);
        port->StartPolling();
        ASSERT_TRUE(WaitFor([&] { return port->vCDivObj[0]->Stats.Snapshot().good >= 2; }));
        std::this_thread::sleep_for(std::chrono::microseconds(round * 700));
        port->pMaster->Close();
        std::this_thread::sleep_for(20ms);  // the polling thread goes on against the closed port
        port.reset();
    }
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(log.find("Ошибка запроса к устройству"), std::string::npos) << log;
    EXPECT_TRUE(dialogs.texts().empty());
}

}  // namespace
