// The serial master on a pseudo-terminal with a scripted peer at the far end:
// when an exchange ends, what Receipt hands over, purging, the 255-byte
// buffers, the open messages, the line settings a pty takes, closing, and a
// line that hangs up.
#include <gtest/gtest.h>

#include <pthread.h>
#include <time.h>

#include <memory>

#include "Ccom_master.h"
#include "Readthread.h"
#include "dialogs.h"
#include "serial_fixture.h"
#include "tty_config.h"

namespace {

using namespace serialtest;

// The 8-byte request every exchange here sends; peers treat the bytes received as whole requests
// only in multiples of 8.
constexpr uint8_t kRequest[8] = {0x01, 0x04, 0x00, 0x40, 0x00, 0x10, 0xF1, 0xD2};

// One pty, its COM number, a master configured for it, and a dialog recorder.
class MasterTest : public ::testing::Test {
protected:
    // The pty must be open and mapped to a positive COM number before that number is narrowed to
    // uint8_t for the master.
    void SetUp() override {
        ASSERT_TRUE(pty.ok());
        ASSERT_GT(link.num(), 0);
        master.COM_Num = static_cast<uint8_t>(link.num());
    }
    // The peer exists only in tests that called Answer, hence the null check.
    void TearDown() override {
        if (peer) peer->Stop();
        master.Close();
    }
    // Replaces any earlier peer with one serving the far end of the pty through r.
    void Answer(Peer::Responder r) { peer = std::make_unique<Peer>(pty.master(), std::move(r)); }
    // The peer answers every whole request with reply.
    void AnswerWith(Bytes reply, size_t requestLen = sizeof kRequest) {
        Answer([reply, requestLen](const Bytes &got, int fd) {
            // Replies only when the bytes received make up whole requests, so a partly written
            // frame draws no answer.
            if (!got.empty() && got.size() % requestLen == 0) WriteAll(fd, reply);
        });
    }
    bool Reopen(PortProtocol protocol, uint16_t waitTime) {
        master.Close();
        master.Protocol = protocol;
        master.WaitTime = waitTime;
        return master.Open();
    }
    // Prefills count bytes of 0xEE and keeps Receipt's status in lastReceipt; a count above 255
    // would wrap in the cast.
    Bytes Received(size_t count = 255) {
        Bytes b(count, 0xEE);
        lastReceipt = master.Receipt(b.data(), static_cast<uint8_t>(count));
        return b;
    }
    static Bytes Padded(Bytes b, size_t count) {
        b.resize(count, 0);
        return b;
    }

    ScriptedDialogs dialogs;
    ScopedDialogService dialogGuard{dialogs};
    Pty pty;
    ComLink link{pty.path()};
    CCOM_master master;
    std::unique_ptr<Peer> peer;
    uint16_t lastReceipt = 0;
};

TEST_F(MasterTest, AnExchangeEndsWhenTheReplyIsCompleteAndNotBefore) {
    struct Case {
        const char *name;
        PortProtocol protocol;
        uint8_t expected;
        Bytes reply;
        bool complete;
    };
    const Bytes vega = {0xC0, 0x00, 0x01, 0x50, 0x11, 0xDB, 0xDC, 0x22, 0x7E, 0xC0};
    // The cases show the rule: Modbus completes on the expected count or on a shorter whole frame
    // with a good CRC; Vega completes only on C0 00, some content and a closing C0; bytes past the
    // end are handed over too; an unknown protocol never completes.
    const Case cases[] = {
        {"modbus, 8 of 8", PortProtocol::Modbus, 8, {1, 16, 0, 97, 0, 2, 0x10, 0x17}, true},
        {"modbus, exception reply shorter than announced", PortProtocol::Modbus, 8, {1, 0x90, 2, 0xCD, 0xC1}, true},
        {"modbus, fewer registers than asked, good CRC", PortProtocol::Modbus, 9, {1, 4, 2, 0, 7, 0xF8, 0xF2}, true},
        {"modbus, more than announced", PortProtocol::Modbus, 8, {1, 16, 0, 97, 0, 2, 0x10, 0x17, 9, 9}, true},
        {"silent", PortProtocol::Modbus, 8, {}, false},
        {"vega frame", PortProtocol::Vega, 240, vega, true},
        {"vega frame and a byte of noise after it",
         PortProtocol::Vega,
         240,
         {0xC0, 0x00, 0x01, 0x50, 0xC0, 0x33},
         true},
        {"vega, a lone C0", PortProtocol::Vega, 240, {0xC0}, false},
        {"vega, C0 00 C0 without content", PortProtocol::Vega, 240, {0xC0, 0x00, 0xC0}, false},
        {"vega, unterminated", PortProtocol::Vega, 240, {0xC0, 0x00, 0x01, 0x50}, false},
        {"vega, not at a frame start", PortProtocol::Vega, 240, {0x00, 0xC0}, false},
        {"unknown protocol", PortProtocol{2}, 8, {1, 16, 0, 97, 0, 2, 0x10, 0x17}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Only one peer serves the pty at a time, so the previous case's peer is stopped first.
        if (peer) peer->Stop();
        AnswerWith(c.reply);
        // Complete cases get 5000 ms so an early end is plain; incomplete ones get 150 ms, so each
        // costs only that.
        const uint16_t waitTime = c.complete ? 5000 : 150;
        ASSERT_TRUE(Reopen(c.protocol, waitTime)) << ::testing::PrintToString(dialogs.texts());
        const auto start = Clock::now();
        EXPECT_EQ(master.Send(kRequest, sizeof kRequest, c.expected), 0);
        const long long took = MsSince(start);
        if (c.complete) {
            EXPECT_LT(took, 2500) << "a whole frame ends the wait, well before WaitTime";
        } else {
            EXPECT_GE(took, waitTime) << "an incomplete reply costs the whole WaitTime";
        }
        // 37 bytes is longer than any reply here, so the zeros after it are checked as well.
        const Bytes got = Received(37);
        EXPECT_EQ(lastReceipt, c.complete ? 0 : DRV_COM_NO_REPLY);
        EXPECT_EQ(got, Padded(c.reply, 37)) << "what arrived, then zeros";
        // ReplyOk agrees with the status Receipt gave.
        EXPECT_EQ(master.ReplyOk, c.complete);
    }
}

TEST_F(MasterTest, AReplyInChunksIsAppendedInOrderAndCompletesAfterTheLast) {
    Bytes reply(37);
    // Values i * 7 + 1 run from 1 to 253 without repeat, so a chunk lost or out of order would
    // change the bytes.
    for (size_t i = 0; i < reply.size(); ++i) reply[i] = static_cast<uint8_t>(i * 7 + 1);
    Answer([reply](const Bytes &got, int fd) {
        if (got.size() % 8 != 0) return;
        // 37 bytes go out as seven chunks of 5 and one of 2, 15 ms apart, about 120 ms in all.
        for (size_t off = 0; off < reply.size(); off += 5) {
            WriteAll(fd, Bytes(reply.begin() + off, reply.begin() + std::min(off + 5, reply.size())));
            std::this_thread::sleep_for(std::chrono::milliseconds(15));
        }
    });
    ASSERT_TRUE(Reopen(PortProtocol::Modbus, 5000));
    // Three rounds, so a leftover from one exchange would spoil the next.
    for (int round = 0; round < 3; ++round) {
        EXPECT_EQ(master.Send(kRequest, 8, 37), 0);
        // Had the event fired before the last chunk, part of it would be missing.
        EXPECT_EQ(Received(37), reply);
        EXPECT_EQ(lastReceipt, 0);
    }
}

TEST_F(MasterTest, EverySendWritesItsFrameExactlyOnce) {
    Answer([](const Bytes &got, int fd) {
        // Echoes the last 8 bytes received, so each Receipt should return exactly the frame just
        // sent.
        if (got.size() % 8 == 0) WriteAll(fd, Bytes(got.end() - 8, got.end()));  // echo
    });
    ASSERT_TRUE(Reopen(PortProtocol::Modbus, 2000));
    Bytes all;
    for (int i = 0; i < 40; ++i) {
        Bytes frame(kRequest, kRequest + 8);
        // The last byte is set to the round number, so every frame differs and a repeat or loss
        // shows in the total.
        frame[7] = static_cast<uint8_t>(i);
        all.insert(all.end(), frame.begin(), frame.end());
        ASSERT_EQ(master.Send(frame.data(), 8, 8), 0) << i;
        EXPECT_TRUE(master.Sent.load());
        EXPECT_EQ(Received(8), frame);
    }
    // The peer saw the 40 frames once each, in order, with nothing between.
    EXPECT_EQ(peer->Received(), all);
    EXPECT_EQ(master.FramesWritten(), 40u);
}

TEST_F(MasterTest, BytesBetweenExchangesArePurgedBeforeTheNextFrame) {
    // 7 bytes, the count Send is told to expect.
    const Bytes reply = {1, 4, 2, 0xAB, 0xCD, 0x11, 0x22};
    Answer([reply](const Bytes &got, int fd) {
        if (got.size() % 8 != 0) return;
        WriteAll(fd, reply);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        WriteAll(fd, Bytes(5, 0xEE));  // line noise after the reply
    });
    ASSERT_TRUE(Reopen(PortProtocol::Modbus, 3000));
    ASSERT_EQ(master.Send(kRequest, 8, 7), 0);
    // By now the 5 noise bytes sit unread behind the first reply.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the noise has come in
    ASSERT_EQ(master.Send(kRequest, 8, 7), 0);
    // Only the second reply, padded to 20: the noise was dropped before the second frame went out.
    EXPECT_EQ(Received(20), Padded(reply, 20));
}

TEST_F(MasterTest, AChatteringLineNeverOverrunsTheBuffers) {
    std::atomic<bool> flood{true};
    // The flood holds no 0xC0, so in Vega mode the frame never completes and far more arrives than
    // the 255-byte buffers hold.
    Answer([&flood](const Bytes &got, int fd) {
        if (got.size() % 8 != 0) return;
        if (flood) {
            WriteAll(fd, Bytes(1000, 0x55));
        } else {
            WriteAll(fd, {0xC0, 0x00, 0x07, 0xC0});
        }
    });
    master.GuardTime = 100;
    ASSERT_TRUE(Reopen(PortProtocol::Vega, 300));
    EXPECT_EQ(master.Send(kRequest, 8, 240), 0);
    // Receipt hands over 255 bytes of the flood and reports no reply.
    EXPECT_EQ(Received(255), Bytes(255, 0x55));
    EXPECT_EQ(lastReceipt, DRV_COM_NO_REPLY);
    // What did not fit is gone with the next purge; the line works on once
    // the late-reply guard is over.
    flood = false;
    // The pause outlasts the 100 ms GuardTime set above.
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    master.WaitTime = 3000;
    EXPECT_EQ(master.Send(kRequest, 8, 240), 0);
    // The four-byte frame, then zeros.
    EXPECT_EQ(Received(6), Bytes({0xC0, 0x00, 0x07, 0xC0, 0, 0}));
    EXPECT_EQ(lastReceipt, 0);
}

TEST_F(MasterTest, SendOnAPortThatIsNotOpenFailsAtOnce) {
    master.WaitTime = 5000;
    const Bytes stale(255, 0);
    // A port the operator closed has no line fault to report: its exchanges
    // end at once without a reply, and the driver raises no message.
    auto check = [&](const char *when, uint16_t status = DRV_COM_SEND_FAILED) {
        SCOPED_TRACE(when);
        const auto start = Clock::now();
        EXPECT_EQ(master.Send(kRequest, 8, 8), status);
        EXPECT_LT(MsSince(start), 2500) << "no WaitTime spent on a port that is not open";
        // stale is 255 zeros while the buffer was filled with 0xEE, so Receipt overwrites it even
        // with nothing to hand over.
        EXPECT_EQ(Received(255), stale);
        EXPECT_EQ(lastReceipt, DRV_COM_NO_REPLY);
    };
    check("never opened");
    // A COM number with nothing behind it, so the open fails.
    master.COM_Num = static_cast<uint8_t>(UnmappedCom());
    ASSERT_FALSE(master.Open());
    check("its open failed");
    master.COM_Num = static_cast<uint8_t>(link.num());
    AnswerWith({1, 16, 0, 97, 0, 2, 0x10, 0x17});
    ASSERT_TRUE(master.Open());
    ASSERT_EQ(master.Send(kRequest, 8, 8), 0);
    master.Close();
    // Once the port has been closed, Send returns 0, yet Receipt still reports no reply and hands
    // over zeros.
    check("closed", 0);
}

TEST_F(MasterTest, AFailedOpenTellsTheOperatorWhy) {
    // holder keeps the second pty open, so a master opening its COM number finds it busy.
    Pty other;
    ComLink busyLink{other.path()};
    CCOM_master holder;
    holder.COM_Num = static_cast<uint8_t>(busyLink.num());
    ASSERT_TRUE(holder.Open());

    // A regular file created among the port entries, mapped to a COM number but not a terminal.
    const std::string file = serial::PortsDir() + "/not-a-tty-" + std::to_string(getpid());
    close(open(file.c_str(), O_CREAT | O_WRONLY, 0644));
    ComLink fileLink{file};

    struct Case {
        const char *name;
        int com;
        uint8_t stopBits;
        const char *text;
    };
    // Each case expects exactly one message: COM, the number, the device path in brackets, a colon
    // and the text shown.
    const Case cases[] = {
        {"nothing behind the number", UnmappedCom(), 0, "Порт не найден"},
        {"held by another master", busyLink.num(), 0, "Порт занят"},
        {"not a terminal", fileLink.num(), 0, "Ошибка связи с портом"},
        {"one and a half stop bits", link.num(), 1, "Ошибка связи с портом"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        dialogs.clear();
        CCOM_master m;
        m.COM_Num = static_cast<uint8_t>(c.com);
        m.StopBits = c.stopBits;
        EXPECT_FALSE(m.Open());
        // The port and its path come first.
        const std::string named = "COM" + std::to_string(c.com) + " (" + serial::ComDevicePath(c.com) + "): ";
        EXPECT_EQ(dialogs.texts(), std::vector<std::string>{named + c.text});
        EXPECT_FALSE(m.IsOpen());
        // A failed open leaves no read thread.
        EXPECT_FALSE(m.pReadThread);
    }
    unlink(file.c_str());
    // The refused port is free for the next open.
    master.StopBits = 0;
    EXPECT_TRUE(master.Open());
}

TEST_F(MasterTest, APtyTakesBaudStopBitsAndRawModeAndKeepsOutsideFlowControl) {
    using namespace serial::tty;
    struct Case {
        uint32_t speed;
        uint8_t parity, stopBits;
    };
    // Every rate the port settings offer, each parity, both stop bits.
    const Case cases[] = {{9600, 0, 0},  {14400, 2, 2}, {19200, 4, 0}, {38400, 1, 2},
                          {56000, 1, 0}, {57600, 3, 0}, {115200, 3, 2}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.speed);
        // Someone set flow control on the port, and left it cooked.
        serial::TtyConfig outside;
        ASSERT_TRUE(serial::ReadTtyConfig(pty.slave(), &outside));
        // Hardware and software flow control, CR-to-NL translation, canonical mode, echo, signals
        // and output processing are all switched on from outside before each open.
        outside.c_cflag |= kCRtsCts;
        outside.c_iflag |= kIXon | kIXoff | kICRNL;
        outside.c_lflag |= kICanon | kEcho | kISig;
        outside.c_oflag |= kOPost;
        ASSERT_TRUE(serial::WriteTtyConfig(pty.slave(), outside));

        // Closed first, so each Open applies its settings anew.
        master.Close();
        master.Speed = c.speed;
        master.Parity = c.parity;
        master.StopBits = c.stopBits;
        ASSERT_TRUE(master.Open());
        serial::TtyConfig now;
        ASSERT_TRUE(serial::ReadTtyConfig(pty.slave(), &now));
        EXPECT_EQ(now.c_ospeed, c.speed);
        EXPECT_EQ(now.c_ispeed, c.speed);
        // StopBits 2 sets two stop bits; 0 leaves one.
        EXPECT_EQ(bool(now.c_cflag & kCStopB), c.stopBits == 2);
        EXPECT_EQ(now.c_cflag & kCSize, kCS8);
        // Whatever parity was asked for, the pty shows none.
        EXPECT_EQ(now.c_cflag & kParEnb, 0u) << "a pty carries no parity";
        // Line editing, echo and signals are off after Open, and so are output processing and
        // CR-to-NL translation below.
        EXPECT_EQ(now.c_lflag & (kICanon | kEcho | kISig), 0u);
        EXPECT_EQ(now.c_oflag & kOPost, 0u);
        EXPECT_EQ(now.c_iflag & kICRNL, 0u);
        // Flow control set from outside survives the open.
        EXPECT_TRUE(now.c_cflag & kCRtsCts);
        EXPECT_EQ(now.c_iflag & (kIXon | kIXoff), kIXon | kIXoff);
    }
    // None of the settings raised a message.
    EXPECT_TRUE(dialogs.texts().empty());
}

TEST_F(MasterTest, CloseEndsTheThreadsAndLetsThePortGo) {
    AnswerWith({1, 16, 0, 97, 0, 2, 0x10, 0x17});
    // A port that never wrote: its write thread ends without writing.
    ASSERT_TRUE(Reopen(PortProtocol::Modbus, 2000));
    master.Close();
    EXPECT_FALSE(master.pReadThread);
    EXPECT_FALSE(master.IsOpen());
    // Closing right after the open wrote nothing to the line.
    EXPECT_TRUE(peer->Received().empty());

    // Another master takes the port, and the first takes it back.
    CCOM_master other;
    other.COM_Num = master.COM_Num;
    other.WaitTime = 2000;
    ASSERT_TRUE(other.Open());
    EXPECT_EQ(other.Send(kRequest, 8, 8), 0);
    other.SuspendReadThread();  // as the configuration commands do before closing
    other.Close();
    ASSERT_TRUE(master.Open());
    EXPECT_EQ(master.Send(kRequest, 8, 8), 0);
    // master reads the peer's reply again after taking the port back.
    EXPECT_EQ(Received(8), Bytes({1, 16, 0, 97, 0, 2, 0x10, 0x17}));
    master.SuspendReadThread();
    master.Close();
    master.Close();  // twice is harmless
    EXPECT_TRUE(dialogs.texts().empty());
}

TEST_F(MasterTest, CloseCutsAnExchangeInFlightShort) {
    ASSERT_TRUE(Reopen(PortProtocol::Modbus, 5000));  // nobody answers
    uint16_t sent = 0xFFFF, receipt = 0xFFFF;
    // Send and Receipt run on their own thread, so Close can be called while the exchange waits
    // for an answer nobody sends.
    std::thread poller([&] {
        sent = master.Send(kRequest, 8, 8);
        // A null buffer with count 0 asks only for the status.
        receipt = master.Receipt(nullptr, 0);
    });
    // By now the frame is out and the exchange is waiting.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto start = Clock::now();
    master.Close();
    EXPECT_LT(MsSince(start), 2500) << "Close does not sit out the WaitTime of the exchange";
    poller.join();
    EXPECT_EQ(sent, 0) << "the frame had gone out";
    // The cut exchange ends without a reply and without a message.
    EXPECT_EQ(receipt, DRV_COM_NO_REPLY);
    EXPECT_TRUE(dialogs.texts().empty());
}

TEST_F(MasterTest, AHeldReadThreadLeavesBytesInTheQueue) {
    ASSERT_TRUE(Reopen(PortProtocol::Vega, 1500));
    // With the read thread held, bytes written to the pty stay queued.
    master.SuspendReadThread();
    WriteAll(pty.master(), {0xC0, 0x00, 0xC0});
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Nothing was taken in: Receipt hands over zeros, not the frame.
    EXPECT_EQ(Received(3), Bytes(3, 0));
    master.ResumeReadThread();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // After resuming, the queued bytes are read and handed over, although C0 00 C0 alone is no
    // complete Vega frame.
    EXPECT_EQ(Received(3), Bytes({0xC0, 0x00, 0xC0}));
}

// CPU time used so far by thread t, in milliseconds, from its own CPU clock; -1 when that clock
// cannot be obtained.
double ThreadCpuMs(pthread_t t) {
    clockid_t id;
    if (pthread_getcpuclockid(t, &id) != 0) return -1;
    timespec ts{};
    clock_gettime(id, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

TEST_F(MasterTest, AHungUpLineSpinsNothingAndStillCloses) {
    ASSERT_TRUE(Reopen(PortProtocol::Modbus, 300));
    pty.CloseMaster();  // the adapter is gone
    pty.CloseSlave();
    // Gives the read thread time to see the hang-up before measuring.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const double before = ThreadCpuMs(master.pReadThread->NativeHandle());
    const auto start = Clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    const double used = ThreadCpuMs(master.pReadThread->NativeHandle()) - before;
    // The read thread may use under a quarter of the wall time: at most about 150 ms of CPU over
    // the 600 ms pause.
    EXPECT_LT(used, 0.25 * MsSince(start)) << "the read thread waits, it does not poll a dead line";

    // The line counts as lost: the port no longer reads as open (so the
    // polling thread paces its passes) and a send fails at once.
    EXPECT_FALSE(master.IsOpen());
    const auto send = Clock::now();
    EXPECT_EQ(master.Send(kRequest, 8, 8), DRV_COM_SEND_FAILED);
    // Fails within the 300 ms WaitTime, without waiting for a reply.
    EXPECT_LT(MsSince(send), 300);
    EXPECT_EQ(Received(8), Bytes(8, 0));

    master.Close();
    // Close still ends the read thread on a dead line.
    EXPECT_FALSE(master.pReadThread);
    EXPECT_TRUE(dialogs.texts().empty());
}

TEST_F(MasterTest, AFrameHeldByFlowControlIsGivenUpAndTheLineRecovers) {
    serial::TtyConfig cfg;
    ASSERT_TRUE(serial::ReadTtyConfig(pty.slave(), &cfg));
    cfg.c_iflag |= serial::tty::kIXon | serial::tty::kIXoff;  // software flow control, set outside
    ASSERT_TRUE(serial::WriteTtyConfig(pty.slave(), cfg));
    AnswerWith({1, 16, 0, 97, 0, 2, 0x10, 0x17});
    ASSERT_TRUE(Reopen(PortProtocol::Modbus, 300));
    // The far end stops our output with XOFF.
    WriteAll(pty.master(), {0x13});
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    Bytes big(200, 0x31);
    // A 200-byte frame cannot go out while output is stopped; Send gives it up with
    // DRV_COM_SEND_FAILED and Sent stays false.
    EXPECT_EQ(master.Send(big.data(), 200, 8), DRV_COM_SEND_FAILED);
    EXPECT_FALSE(master.Sent.load());
    WriteAll(pty.master(), {0x11});  // XON
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Drops what the peer has received so far, so bytes of the given-up frame reaching it after
    // XON do not stand in front of the next request.
    peer->Clear();
    master.WaitTime = 3000;
    EXPECT_EQ(master.Send(kRequest, 8, 8), 0);
    // With output flowing again and WaitTime raised, the next exchange gets its answer.
    EXPECT_EQ(lastReceipt = master.Receipt(nullptr, 0), 0);
}

}  // namespace
