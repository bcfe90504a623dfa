// Whole lines: the serial master against the instrument simulator, and ports
// polling their devices through the real driver plug-ins.
#include <gtest/gtest.h>

#include <thread>

#include "Ccom_obj.h"
#include "Cdllsparam.h"
#include "dialogs.h"
#include "filetime.h"
#include "serial_fixture.h"
#include "sim/frames.h"
#include "sim/models.h"
#include "sim/vega.h"
#include "live_port.h"
#include "sim_line.h"

namespace {

using namespace std::chrono_literals;
using namespace serialtest;

// ---- The master on its own, against the simulator ----

class MasterOnSimulator : public ::testing::Test {
protected:
    // The simulated line must be up before its COM number is given to the master; the port is not
    // opened here, each test opens it through Reopen with the protocol and WaitTime it needs.
    void SetUp() override {
        ASSERT_TRUE(line.ok());
        master.COM_Num = line.com();
    }
    // Closing after every test releases the simulated port for the next fixture.
    void TearDown() override { master.Close(); }
    // Closes first, then sets Protocol and WaitTime and opens again, so every case starts on a
    // freshly opened port; the result of Open is returned for the caller to assert.
    bool Reopen(PortProtocol protocol, uint16_t waitTime) {
        master.Close();
        master.Protocol = protocol;
        master.WaitTime = waitTime;
        return master.Open();
    }
    // One exchange: result of Send, time taken, and the first count bytes Receipt gives.
    struct Exchange {
        uint16_t send, receipt;
        long long ms;
        Bytes reply;
    };
    // Only Send is timed, so ms tells whether the exchange ended on a complete reply or ran out
    // its WaitTime; count is narrowed to uint8_t, so it must stay at most 255.
    Exchange Run(const Bytes &frame, uint8_t expected, size_t count = 255) {
        Exchange e{};
        const auto start = Clock::now();
        e.send = master.Send(frame.data(), static_cast<uint8_t>(frame.size()), expected);
        e.ms = MsSince(start);
        // Prefilled with 0xEE so that the zeros the tests expect after the reply prove Receipt
        // wrote those bytes itself.
        e.reply.assign(count, 0xEE);
        e.receipt = master.Receipt(e.reply.data(), static_cast<uint8_t>(count));
        return e;
    }

    // Declared before line and master, so the dialog service is set up first and torn down last,
    // around the master's whole life.
    ScriptedDialogs dialogs;
    ScopedDialogService guard{dialogs};
    SimLine line;
    CCOM_master master;
};

TEST_F(MasterOnSimulator, AModbusExchangeEndsAtTheExpectedByte) {
    auto pihta = line.bus.add<sim::Pihta>(7);
    ASSERT_TRUE(Reopen(PortProtocol::Modbus, 5000));
    // Function 16 answers with 8 bytes: address, function, start, quantity, CRC.
    const Exchange e = Run(sim::modbusWriteRequest(7, 97, {0x00FF, 0x8001}), 8, 12);
    EXPECT_EQ(e.send, 0);
    EXPECT_LT(e.ms, 2500) << "ended with the eighth byte, not by WaitTime";
    EXPECT_EQ(e.receipt, 0);
    // The function 16 reply, padded with zeros to the 12 bytes Run asked for.
    Bytes want = sim::modbusFrame(7, {16, 0x00, 97, 0x00, 0x02});
    want.resize(12, 0);
    EXPECT_EQ(e.reply, want);
    // The two registers written, 0x00FF then 0x8001, read back as one value with the second in the
    // high half: 0x8001 << 16 | 0x00FF is 0x800100FF.
    EXPECT_EQ(pihta->outputs(), 0x800100FFu);
}

TEST_F(MasterOnSimulator, AVegaReplyEndsAtItsClosingDelimiter) {
    auto vega = line.bus.add<sim::Vega>(5);
    vega->setWord(0, 0xC0DB);  // content that needs stuffing
    ASSERT_TRUE(Reopen(PortProtocol::Vega, 5000));
    // 240 is passed as the expected count; the reply must end at its closing delimiter long before
    // that.
    const Exchange e = Run(sim::vegaRequest(5), 240);
    EXPECT_EQ(e.send, 0);
    EXPECT_LT(e.ms, 2500);
    EXPECT_EQ(e.receipt, 0);
    ASSERT_EQ(e.reply[0], 0xC0);
    ASSERT_EQ(e.reply[1], 0x00);
    // Stuffed content carries no 0xC0, so the first 0xC0 after the two header bytes is the closing
    // delimiter; the loop stops there or at the end of the buffer.
    size_t end = 2;
    while (end < e.reply.size() && e.reply[end] != 0xC0) ++end;
    ASSERT_LT(end, e.reply.size());
    // The frame handed to vegaBody runs from the opening to the closing delimiter inclusive, end +
    // 1 bytes.
    const auto body = sim::vegaBody(e.reply.data(), end + 1);
    ASSERT_TRUE(body.has_value()) << "a whole frame with a good CRC";
    // Every byte after the closing delimiter is zero: nothing beyond the frame was handed over.
    EXPECT_EQ(Bytes(e.reply.begin() + static_cast<long>(end) + 1, e.reply.end()), Bytes(e.reply.size() - end - 1, 0));
}

TEST_F(MasterOnSimulator, LineFaultsShowInWhatSendAndReceiptReport) {
    auto kedr = line.bus.add<sim::Kedr>(1);
    // Counters 1000 to 1015, so a register out of place or out of order would show in the reply.
    for (int i = 0; i < 16; ++i) kedr->setCounter(i, static_cast<uint16_t>(1000 + i));
    const Bytes request = sim::modbusReadRequest(1, 4, 64, 16);  // K-C: 37-byte reply
    ASSERT_TRUE(Reopen(PortProtocol::Modbus, 5000));
    // A fault-free exchange first, as the reference the chunked and slow cases must reproduce byte
    // for byte.
    const Exchange clean = Run(request, 37, 40);
    ASSERT_EQ(clean.receipt, 0);
    // Byte count 32 is 16 registers of two bytes; with address, function, count and two CRC bytes
    // that makes the 37 expected.
    ASSERT_EQ(clean.reply[2], 32);

    struct Case {
        const char *name;
        sim::Faults faults;
        uint16_t waitTime;
        bool complete;
        Bytes reply;  // the first bytes expected
    };
    // Each of the four fault sets changes a single setting from its default.
    sim::Faults silent, chunks, slow, exception;
    silent.silent = true;
    chunks.chunk_size = 6;
    chunks.chunk_gap_ms = 15;
    slow.delay_ms = 50;
    exception.exception = sim::kIllegalDataAddress;
    // The exception reply carries function code 4 with its high bit set, 0x84, and the error code;
    // shorter than the 37 bytes announced, it must still end the wait.
    Bytes excReply = sim::modbusFrame(1, {0x84, sim::kIllegalDataAddress});
    const Case cases[] = {
        {"silent: WaitTime, 0x8004 and zeros", silent, 300, false, Bytes(40, 0)},
        {"in chunks: appended in order, complete after the last", chunks, 5000, true, clean.reply},
        {"slow but in time", slow, 5000, true, clean.reply},
        {"exception reply: a whole frame, shorter than announced, ends the wait", exception, 5000, true, excReply},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        kedr->setFaults(c.faults);
        // Reopened for each case: after the silent one the late-reply guard
        // would hold the next request to the same address back.
        ASSERT_TRUE(Reopen(PortProtocol::Modbus, c.waitTime));
        const Exchange e = Run(request, 37, 40);
        EXPECT_EQ(e.send, 0);
        // A complete reply must end the exchange well before the 5000 ms WaitTime; the silent case
        // must sit out at least its 300 ms.
        if (c.complete) {
            EXPECT_LT(e.ms, 2500);
        } else {
            EXPECT_GE(e.ms, c.waitTime);
        }
        EXPECT_EQ(e.receipt, c.complete ? 0 : DRV_COM_NO_REPLY);
        Bytes want = c.reply;
        // Padded to the 40 bytes Run reads, so the silent case expects 40 zeros and the others
        // their frame followed by zeros.
        want.resize(40, 0);
        EXPECT_EQ(e.reply, want);
    }
}

// ---- Ports polling through the plug-ins ----

using LiveLine = LivePortTest;

TEST_F(LiveLine, DevicesArePolledWithoutPauseAndFaultsStayWithTheirOwnSignals) {
    SimLine line;
    ASSERT_TRUE(line.ok());
    auto kedr = line.bus.add<sim::Kedr>(1);
    auto sokol = line.bus.add<sim::Sokol>(2);
    kedr->setCounter(3, 1234);
    kedr->setInput(5, true);
    sokol->setChannel(2, 777);
    // WaitTime 400 keeps each unanswered Sokol exchange short once that device falls silent.
    auto port = Port(line.com(), PortProtocol::Modbus, 400);
    // Devices are numbered in the order they are added: the Kedr is device 0 and the Sokol device
    // 1 in Rec and CopyDeviceData.
    Add(*port, "kedr_drv.so", 1);
    Add(*port, "sokol_drv.so", 2);
    port->StartPolling();

    // Fresh values, qualities and time stamps.
    ASSERT_TRUE(WaitFor([&] {
        // Kedr counter i is read at signal 16 + i and input i at signal i; Sokol channel i at
        // signal 8 + i.
        return Rec(*port, 0, 16 + 3).Value.uiVal == 1234 && Rec(*port, 0, 5).Value.boolVal == 1 &&
               Rec(*port, 1, 8 + 2).Value.uiVal == 777;
    }));
    std::vector<sTagData_dll> k, s;
    ASSERT_TRUE(port->CopyDeviceData(0, k));
    ASSERT_TRUE(port->CopyDeviceData(1, s));
    // Quality 1 on every record of both devices.
    for (const auto &r : k) EXPECT_EQ(r.Quality, 1);
    for (const auto &r : s) EXPECT_EQ(r.Quality, 1);
    // Polling goes on by itself: values keep following the instrument.
    kedr->setCounter(3, 4321);
    ASSERT_TRUE(WaitFor([&] { return Rec(*port, 0, 16 + 3).Value.uiVal == 4321; }));

    // The Sokol falls silent: its signals lose their quality and keep their
    // last value and time stamp; the Kedr's stay good and fresh.
    sim::Faults silent;
    silent.silent = true;
    sokol->setFaults(silent);
    // Signal 10 is Sokol channel 2, the one set to 777.
    ASSERT_TRUE(WaitFor([&] { return Rec(*port, 1, 10).Quality == 0; }));
    const sTagData_dll lost = Rec(*port, 1, 10);
    EXPECT_EQ(lost.Value.uiVal, 777);
    // Signal 19 is Kedr counter 3; its stamp before the change must be passed by the stamp of a
    // later poll.
    const uint64_t kedrStamp = FileTimeToU64(Rec(*port, 0, 19).TimeStamp);
    kedr->setCounter(3, 99);
    ASSERT_TRUE(WaitFor([&] { return Rec(*port, 0, 19).Value.uiVal == 99; }));
    EXPECT_EQ(Rec(*port, 0, 19).Quality, 1);
    EXPECT_GT(FileTimeToU64(Rec(*port, 0, 19).TimeStamp), kedrStamp);
    // The silent device's stamp stays exactly where it was when its quality dropped.
    EXPECT_EQ(FileTimeToU64(Rec(*port, 1, 10).TimeStamp), FileTimeToU64(lost.TimeStamp));

    // Back again.
    sokol->clearFaults();
    ASSERT_TRUE(WaitFor([&] { return Rec(*port, 1, 10).Quality == 1; }));
    // Stop holds the read thread, closes the master and destroys the port before line goes out of
    // scope.
    Stop(port);
}

TEST_F(LiveLine, AHealthyPortNeverWaitsOutItsWaitTime) {
    SimLine line;
    ASSERT_TRUE(line.ok());
    auto kedr = line.bus.add<sim::Kedr>(1);
    // With WaitTime 5000, a single timed-out exchange would use more than the whole 4000 ms
    // allowed below.
    auto port = Port(line.com(), PortProtocol::Modbus, 5000);
    Add(*port, "kedr_drv.so", 1);
    port->StartPolling();
    // Two requests per poll cycle; were any exchange to run into WaitTime, ten
    // cycles would take close to a minute.
    ASSERT_TRUE(WaitFor([&] { return kedr->requestCount() >= 20; }, 4000ms));
    Stop(port);
}

TEST_F(LiveLine, AVegaInstrumentIsPolledThroughItsPlugin) {
    SimLine line;
    ASSERT_TRUE(line.ok());
    auto vega = line.bus.add<sim::Vega>(5);
    vega->setWord(3, 0x1234);
    vega->setTtlInput(2, true);
    auto port = Port(line.com(), PortProtocol::Vega, 1000);
    Add(*port, "vega_drv.so", 5);
    port->StartPolling();
    // Vega word i is read at signal 48 + i and TTL input i at signal 96 + i.
    ASSERT_TRUE(WaitFor([&] { return Rec(*port, 0, 48 + 3).Value.uiVal == 0x1234; }));
    EXPECT_EQ(Rec(*port, 0, 48 + 3).Quality, 1);
    EXPECT_EQ(Rec(*port, 0, 96 + 2).Value.boolVal, 1);
    Stop(port);
}

TEST_F(LiveLine, AWriteRequestReachesTheInstrument) {
    SimLine line;
    ASSERT_TRUE(line.ok());
    auto pihta = line.bus.add<sim::Pihta>(9);
    auto port = Port(line.com(), PortProtocol::Modbus, 1000);
    Add(*port, "pihta_drv.so", 9);
    port->StartPolling();
    // Waits for a first good poll of signal 4 before writing it.
    ASSERT_TRUE(WaitFor([&] { return Rec(*port, 0, 4).Quality == 1; }));
    VARIANT on{};
    on.vt = VT_BOOL;
    on.boolVal = 1;
    ASSERT_TRUE(port->RequestWrite(0, 4, on));
    ASSERT_TRUE(WaitFor([&] { return pihta->output(4); }));
    // The write is done once the polled value shows it and WriteReq is back to 0.
    ASSERT_TRUE(WaitFor([&] { return Rec(*port, 0, 4).Value.boolVal == 1 && Rec(*port, 0, 4).WriteReq == 0; }));
    Stop(port);
}

TEST_F(LiveLine, TwoPortsArePolledAtOnceAndASilentDeviceSlowsOnlyItsOwn) {
    SimLine lineA, lineB;
    ASSERT_TRUE(lineA.ok());
    ASSERT_TRUE(lineB.ok());
    // Both lines carry a Kedr at address 1; only the one on line A is silenced.
    auto mute = lineA.bus.add<sim::Kedr>(1);
    auto busy = lineB.bus.add<sim::Kedr>(1);
    sim::Faults silent;
    silent.silent = true;
    mute->setFaults(silent);
    auto portA = Port(lineA.com(), PortProtocol::Modbus, 2000);
    auto portB = Port(lineB.com(), PortProtocol::Modbus, 2000);
    Add(*portA, "kedr_drv.so", 1);
    Add(*portB, "kedr_drv.so", 1);
    const auto start = Clock::now();
    portA->StartPolling();
    portB->StartPolling();
    // Port B reaching 40 requests shows it kept polling while port A was waiting out its
    // exchanges.
    ASSERT_TRUE(WaitFor([&] { return busy->requestCount() >= 40; }));
    const long long took = MsSince(start);
    // Port A makes one request per WaitTime; port B went on meanwhile.
    EXPECT_LE(mute->requestCount(), static_cast<uint64_t>(took / 2000 + 1));
    EXPECT_EQ(Rec(*portA, 0, 16).Quality, 0);
    EXPECT_EQ(Rec(*portB, 0, 16).Quality, 1);
    Stop(portA);
    Stop(portB);
}

}  // namespace
