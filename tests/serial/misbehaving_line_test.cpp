// Instruments that misbehave, polled through the real plug-ins on
// pseudo-terminals: late, silent, refusing and noisy responders. What must
// hold is what a client sees — never a value that is not the instrument's
// answer to its own request, published Good — and that the statistics say
// what happened on the line.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>

#include "live_port.h"
#include "sim/frames.h"
#include "sim/models.h"
#include "sim_line.h"

namespace {

using namespace std::chrono_literals;
using namespace serialtest;

using MisbehavingLine = LivePortTest;

bool AnyLogContains(const std::vector<std::string> &logs, const std::string &part) {
    return std::any_of(logs.begin(), logs.end(),
                       [&](const std::string &l) { return l.find(part) != std::string::npos; });
}

// Berkut reads its channels (input registers 0..7) and its counters (8..15)
// with two requests of the same shape; a Modbus reply carries no start
// address. Answering past the wait time, its reply to one must never be
// published as the other's values, whatever the delay within the guard.
TEST_F(MisbehavingLine, ALateReplyIsNeverTakenForTheNextRequestOfTheSameShape) {
    constexpr int kFirstChannelTag = 8, kFirstCounterTag = 16;
    for (const unsigned delay : {350u, 700u, 1200u}) {
        SCOPED_TRACE("reply " + std::to_string(delay) + " ms after the request, wait time 300 ms");
        SimLine line;
        ASSERT_TRUE(line.ok());
        auto berkut = line.bus.add<sim::Berkut>(1);
        for (int i = 0; i < 8; ++i) {
            berkut->setChannel(i, static_cast<uint16_t>(1000 + i));
            berkut->setCounter(i, static_cast<uint16_t>(2000 + i));
        }
        sim::Faults late;
        late.delay_ms = delay;
        berkut->setFaults(late);
        auto port = Port(line.com(), PortProtocol::Modbus, 300);
        port->pMaster->DemotePeriod = 2;  // demoted while late; back soon after
        Add(*port, "berkut_drv.so", 1);
        port->StartPolling();

        int goodSeen = 0;
        const auto until = Clock::now() + 4s;
        while (Clock::now() < until) {
            for (int i = 0; i < 8; ++i) {
                const sTagData_dll ch = Rec(*port, 0, kFirstChannelTag + i);
                const sTagData_dll cnt = Rec(*port, 0, kFirstCounterTag + i);
                if (ch.Quality) {
                    EXPECT_EQ(ch.Value.uiVal, 1000 + i) << "channel " << i;
                }
                if (cnt.Quality) {
                    EXPECT_EQ(cnt.Value.uiVal, 2000 + i) << "counter " << i;
                }
                goodSeen += ch.Quality + cnt.Quality;
            }
            std::this_thread::sleep_for(5ms);
        }
        EXPECT_EQ(goodSeen, 0) << "a reply later than the wait time is never an answer";
        const LinkStatsSnapshot s = port->vCDivObj[0]->Stats.Snapshot();
        EXPECT_EQ(s.good, 0u);
        EXPECT_GE(port->pMaster->Stats().Snapshot().late, 1u) << "the late replies are counted";

        // Back in time: the guard lets it be polled normally again.
        berkut->clearFaults();
        EXPECT_TRUE(WaitFor([&] { return Rec(*port, 0, kFirstCounterTag + 7).Quality == 1; }, 15000ms));
        EXPECT_EQ(Rec(*port, 0, kFirstCounterTag + 7).Value.uiVal, 2007);
        Stop(port);
    }
}

// A raw responder for one Orlan (input registers 0..2 at address 2) that
// answers each request the way the case says.
using Reply = std::function<void(const Bytes &request, int fd)>;

Bytes OrlanReply() { return sim::modbusFrame(2, {0x04, 6, 0x00, 0x01, 0x00, 0x02, 0x00, 0x6F}); }

// Each fault, against what the client sees and what the statistics say. A
// whole frame ends the exchange at once, and bytes that came are never
// counted as "no reply".
TEST_F(MisbehavingLine, EachFaultShowsAsBadQualityAndInItsOwnCounter) {
    struct Case {
        const char *name;
        Reply reply;
        uint64_t LinkStatsSnapshot::*counter;  // the counter that must grow
        bool whole;                            // a whole frame came: the exchange ends at once
        bool bytesCame;                        // never "no reply"
    };
    const Case cases[] = {
        {"silent", [](const Bytes &, int) {}, &LinkStatsSnapshot::timeouts, false, false},
        {"exception 04",
         [](const Bytes &, int fd) {
             WriteAll(fd, sim::modbusFrame(2, {0x84, 0x04}));
         },
         &LinkStatsSnapshot::exceptions, true, true},
        // A whole frame of another shape: the answer to another request.
        {"two registers of three, good CRC",
         [](const Bytes &, int fd) {
             WriteAll(fd, sim::modbusFrame(2, {0x04, 4, 0x00, 0x01, 0x00, 0x02}));
         },
         &LinkStatsSnapshot::foreign, true, true},
        {"noise that is no frame",
         [](const Bytes &, int fd) {
             WriteAll(fd, {0x55, 0x55, 0x55});
         },
         &LinkStatsSnapshot::foreign, false, true},
        {"the reply with a bad CRC",
         [](const Bytes &, int fd) {
             Bytes r = OrlanReply();
             r.back() ^= 0xFF;
             WriteAll(fd, r);
         },
         &LinkStatsSnapshot::corrupt, true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Pty pty;
        ComLink link(pty.path());
        ASSERT_TRUE(pty.ok());
        Peer peer(pty.master(), [&c](const Bytes &got, int fd) {
            if (!got.empty() && got.size() % 8 == 0) c.reply(got, fd);
        });
        // A long wait time: an exchange that waited it out shows in the
        // number of exchanges made.
        auto port = Port(static_cast<uint8_t>(link.num()), PortProtocol::Modbus, 1000);
        port->pMaster->GuardTime = 50;
        port->pMaster->DemoteAfter = 0;
        Add(*port, "orlan_drv.so", 2);
        port->StartPolling();
        const auto started = Clock::now();
        ASSERT_TRUE(WaitFor([&] { return port->vCDivObj[0]->Stats.Snapshot().*c.counter >= 3; }))
            << StatsLine(port->vCDivObj[0]->Stats.Snapshot());
        if (c.whole) {
            EXPECT_LT(MsSince(started), 1000) << "three exchanges, none waited out";
        }
        for (int sig = 0; sig < 3; ++sig) EXPECT_EQ(Rec(*port, 0, sig).Quality, 0) << sig;
        const LinkStatsSnapshot s = port->vCDivObj[0]->Stats.Snapshot();
        EXPECT_EQ(s.good, 0u);
        if (c.bytesCame) {
            EXPECT_EQ(s.timeouts, 0u) << "bytes came: not \"no reply\"";
        }
        Stop(port);
        peer.Stop();
    }
}

// One instrument sends a stray byte 2 ms after each of its replies; the next
// instrument's exchanges on the line must not suffer for it.
TEST_F(MisbehavingLine, AByteAfterAReplyNeverCorruptsTheNextExchange) {
    Pty pty;
    ComLink link(pty.path());
    ASSERT_TRUE(pty.ok());
    std::atomic<size_t> answered{0};
    Peer peer(pty.master(), [&answered](const Bytes &got, int fd) {
        // Whole requests only, each answered once.
        const size_t requests = got.size() / 8;
        while (answered < requests) {
            const size_t at = answered * 8;
            const uint8_t address = got[at];
            const uint16_t start = static_cast<uint16_t>(got[at + 2] << 8 | got[at + 3]);
            const uint16_t count = static_cast<uint16_t>(got[at + 4] << 8 | got[at + 5]);
            std::vector<uint8_t> pdu = {got[at + 1], static_cast<uint8_t>(count * 2)};
            for (uint16_t r = 0; r < count; ++r) {
                pdu.push_back(address);
                pdu.push_back(static_cast<uint8_t>(start + r));
            }
            WriteAll(fd, sim::modbusFrame(address, pdu));
            ++answered;
            if (address == 1) {
                std::this_thread::sleep_for(2ms);
                WriteAll(fd, {0x00});
            }
        }
    });
    auto port = Port(static_cast<uint8_t>(link.num()), PortProtocol::Modbus, 300);
    Add(*port, "orlan_drv.so", 1);
    Add(*port, "orlan_drv.so", 2);
    port->StartPolling();
    ASSERT_TRUE(WaitFor([&] { return port->vCDivObj[1]->Stats.Snapshot().requests >= 300; }, 30000ms));
    const LinkStatsSnapshot next = port->vCDivObj[1]->Stats.Snapshot();
    EXPECT_EQ(next.good, next.requests) << "corrupt " << next.corrupt << ", foreign " << next.foreign;
    EXPECT_EQ(Rec(*port, 1, 2).Quality, 1);
    Stop(port);
    peer.Stop();
}

// A dead instrument is demoted after three failed exchanges and asked once
// per period; the live one beside it is polled meanwhile; when the dead one
// answers again it is polled normally. The port's notice names it.
TEST_F(MisbehavingLine, ADeadDeviceIsDemotedAndComesBackWhenItAnswers) {
    SimLine line;
    ASSERT_TRUE(line.ok());
    auto sokol = line.bus.add<sim::Sokol>(1);
    auto kedr = line.bus.add<sim::Kedr>(3);
    sokol->setChannel(0, 42);
    kedr->setCounter(0, 7);
    sim::Faults silent;
    silent.silent = true;
    kedr->setFaults(silent);
    auto port = Port(line.com(), PortProtocol::Modbus, 200);
    port->pMaster->DemotePeriod = 1;
    port->pMaster->GuardTime = 100;
    Add(*port, "sokol_drv.so", 1);
    Add(*port, "kedr_drv.so", 3);
    port->StartPolling();
    CDivObj &dead = *port->vCDivObj[1];
    ASSERT_TRUE(WaitFor([&] { return dead.Stats.Snapshot().demoted; }));
    EXPECT_FALSE(dead.Health.Answering());
    EXPECT_TRUE(port->vCDivObj[0]->Health.Answering());
    const std::string com = "COM" + std::to_string(line.com());
    EXPECT_TRUE(WaitFor([&] { return AnyLogContains(dialogs.logs(), com + ": не отвечают и опрашиваются раз в 1 с"); }))
        << ::testing::PrintToString(dialogs.logs());
    EXPECT_NE(StatsLine(dead.Stats.Snapshot()).find("демотировано"), std::string::npos);

    // Demoted: one exchange per period, whatever its poll cycle holds.
    const uint64_t before = dead.Stats.Snapshot().requests;
    std::this_thread::sleep_for(3500ms);
    const uint64_t probes = dead.Stats.Snapshot().requests - before;
    EXPECT_GE(probes, 2u);
    EXPECT_LE(probes, 4u);
    EXPECT_EQ(Rec(*port, 0, 8).Quality, 1) << "Sokol's channel 0 is fresh";

    kedr->clearFaults();
    ASSERT_TRUE(WaitFor([&] { return !dead.Stats.Snapshot().demoted; }, 5000ms));
    EXPECT_TRUE(WaitFor([&] { return Rec(*port, 1, 16).Quality == 1; }, 5000ms));
    EXPECT_EQ(Rec(*port, 1, 16).Value.uiVal, 7);
    EXPECT_TRUE(AnyLogContains(dialogs.logs(), "снова отвечает; опрос обычный"));
    Stop(port);
}

// A dialog service whose boxes nobody closes: polling and reopening a lost
// line must go on behind them.
class UnattendedBoxes : public ScriptedDialogs {
public:
    void message(MsgKind kind, const std::string &text, const std::string &caption) override {
        ScriptedDialogs::message(kind, text, caption);
        std::unique_lock<std::mutex> lk(m_);
        cv_.wait(lk, [this] { return released_; });
    }
    void Release() {
        std::lock_guard<std::mutex> lk(m_);
        released_ = true;
        cv_.notify_all();
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool released_ = false;
};

TEST_F(MisbehavingLine, PollingNeverWaitsForAPerson) {
    UnattendedBoxes boxes;
    ScopedDialogService guard(boxes);
    const int com = UnmappedCom();
    auto first = std::make_unique<SimLine>(sim::LineOptions{}, com);
    ASSERT_TRUE(first->ok());
    auto kedr = first->bus.add<sim::Kedr>(1);
    kedr->setCounter(0, 11);
    auto port = Port(static_cast<uint8_t>(com), PortProtocol::Modbus, 200);
    Add(*port, "kedr_drv.so", 1);
    Add(*port, "kedr_drv.so", 2);
    port->StartPolling();
    ASSERT_TRUE(WaitFor([&] { return Rec(*port, 0, 16).Quality == 1; }));

    first.reset();
    ASSERT_TRUE(WaitFor([&] { return Rec(*port, 0, 16).Quality == 0; }, 3000ms));
    SimLine second({}, com);
    ASSERT_TRUE(second.ok());
    second.bus.add<sim::Kedr>(1)->setCounter(0, 22);
    EXPECT_TRUE(WaitFor([&] { return Rec(*port, 0, 16).Quality == 1 && Rec(*port, 0, 16).Value.uiVal == 22; }))
        << "polled again with no box closed";
    EXPECT_TRUE(boxes.texts().empty()) << ::testing::PrintToString(boxes.texts());
    boxes.Release();
    Stop(port);
}

}  // namespace
