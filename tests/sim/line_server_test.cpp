// The line server on a real pseudo-terminal: framing of the byte stream,
// replies with their timing faults, and an outside Modbus master.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <modbus.h>
#include <termios.h>
#include <thread>

#include "bus_fixture.h"
#include "hex.h"
#include "line_io.h"
#include "sim/line_server.h"
#include "sim/tty.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A pty served by a LineServer; `client` is the slave opened by path, raw,
// as the program under test would open it.
struct ServedLine : LineWithEveryModel {
    sim::Pty pty;
    int client = -1;
    std::unique_ptr<sim::LineServer> server;

    explicit ServedLine(sim::LineProtocol protocol = sim::LineProtocol::Auto, unsigned gap_ms = 40) {
        std::string error;
        if (!sim::openPty(pty, error)) throw std::runtime_error(error);
        sim::LineOptions options;
        options.protocol = protocol;
        options.gap_ms = gap_ms;
        server = std::make_unique<sim::LineServer>(bus, pty.master, options);
        if (!server->start()) throw std::runtime_error("server did not start");
    }
    void openClient() {
        client = open(pty.path.c_str(), O_RDWR | O_NOCTTY);
        if (client < 0 || !sim::makeRaw(client)) throw std::runtime_error("cannot open " + pty.path);
    }
    ~ServedLine() {
        server.reset();
        if (client >= 0) close(client);
        sim::closePty(pty);
    }
    std::string ask(const std::vector<uint8_t> &request, size_t reply_len, int ms = 1000) {
        writeBytes(client, request);
        return hexText(readFor(client, reply_len, ms));
    }
};

const auto kSokolRead = hexBytes("01 02 00 80 00 08 78 24");
const char *kSokolReply = "01 02 01 05 61 8B";

TEST(LineServer, CutsRequestsOutOfTheStream) {
    ServedLine line;
    line.openClient();
    // Whole, then split across two writes, then two requests in one write.
    EXPECT_EQ(line.ask(kSokolRead, 6), kSokolReply);
    writeBytes(line.client, {kSokolRead.begin(), kSokolRead.begin() + 3});
    std::this_thread::sleep_for(5ms);
    EXPECT_EQ(line.ask({kSokolRead.begin() + 3, kSokolRead.end()}, 6), kSokolReply);
    auto two = hexBytes("04 03 00 33 00 01 74 50");
    two.insert(two.end(), kSokolRead.begin(), kSokolRead.end());
    EXPECT_EQ(line.ask(two, 13), std::string("04 03 02 80 01 D4 44 ") + kSokolReply);
    // A variable-length write, then Vega and Modbus on the same line.
    EXPECT_EQ(line.ask(hexBytes("05 10 00 61 00 02 04 00 01 00 02 F1 7A"), 8), "05 10 00 61 00 02 11 92");
    EXPECT_EQ(line.ask(sim::vegaRequest(6), 122), kVegaReplyAt6);
    EXPECT_EQ(line.ask(hexBytes("C0 04 00 02 00 01 80 DB"), 7), "C0 04 02 00 07 C5 23");
    EXPECT_EQ(line.server->framesIn(), 7u);
    // The count goes up once the last byte has been handed to the line.
    for (int i = 0; i < 100 && line.server->repliesOut() < 7; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(line.server->repliesOut(), 7u);
}

TEST(LineServer, ResynchronisesOnAGapAfterNoise) {
    ServedLine line;
    line.openClient();
    // Noise glued to the front of a request puts the frame out of step: nothing
    // is answered until the line has been quiet for a gap.
    auto noisy = hexBytes("FF");
    noisy.insert(noisy.end(), kSokolRead.begin(), kSokolRead.end());
    EXPECT_EQ(line.ask(noisy, 6, 300), "");
    EXPECT_EQ(line.ask(kSokolRead, 6), kSokolReply);
    // A request cut short is dropped at the gap and does not spoil the next.
    writeBytes(line.client, {kSokolRead.begin(), kSokolRead.begin() + 5});
    std::this_thread::sleep_for(150ms);
    EXPECT_EQ(line.ask(kSokolRead, 6), kSokolReply);
}

TEST(LineServer, FunctionOfUnknownLengthEndsAtTheGapAndIsRefused) {
    ServedLine line;
    line.openClient();
    // Function 0x2B (device identification) has no fixed length; its frame ends
    // at the silence after it, and the Sokol refuses the function.
    EXPECT_EQ(line.ask(sim::modbusFrame(1, {0x2B, 0x0E, 0x01, 0x00}), 5), "01 AB 01 9E F0");
}

TEST(LineServer, VegaLineDropsBytesOutsideFrames) {
    ServedLine line(sim::LineProtocol::Vega);
    line.openClient();
    auto noisy = hexBytes("55 AA C0");  // junk, then a stray delimiter
    const auto request = sim::vegaRequest(6);
    noisy.insert(noisy.end(), request.begin(), request.end());
    EXPECT_EQ(line.ask(noisy, 122), kVegaReplyAt6);
    // A Modbus request means nothing on a Vega line.
    EXPECT_EQ(line.ask(kSokolRead, 6, 200), "");
}

TEST(LineServer, ModbusLineTakesC000AsAModbusFrame) {
    ServedLine line(sim::LineProtocol::Modbus);
    line.openClient();
    EXPECT_EQ(line.ask(sim::vegaRequest(6), 122, 200), "");
    EXPECT_EQ(line.ask(kSokolRead, 6), kSokolReply);
}

TEST(LineServer, SlowReplyComesAfterItsDelay) {
    ServedLine line;
    line.openClient();
    line.sokol->setFaults({.delay_ms = 400});
    writeBytes(line.client, kSokolRead);
    EXPECT_EQ(hexText(readFor(line.client, 6, 150)), "");
    EXPECT_EQ(hexText(readFor(line.client, 6, 2000)), kSokolReply);
}

TEST(LineServer, ChunkedReplyComesInPieces) {
    ServedLine line;
    line.openClient();
    line.sokol->setFaults({.chunk_size = 2, .chunk_gap_ms = 250});
    writeBytes(line.client, kSokolRead);
    EXPECT_EQ(hexText(readFor(line.client, 6, 150)), "01 02");
    EXPECT_EQ(hexText(readFor(line.client, 6, 2000)), "01 05 61 8B");
}

TEST(LineServer, StopEndsAReplyInTheMiddle) {
    ServedLine line;
    line.openClient();
    line.sokol->setFaults({.delay_ms = 30000});
    writeBytes(line.client, kSokolRead);
    std::this_thread::sleep_for(100ms);
    const auto t0 = Clock::now();
    line.server->stop();
    EXPECT_LT(Clock::now() - t0, 5s);
    EXPECT_FALSE(line.server->running());
    EXPECT_EQ(line.server->repliesOut(), 0u);
}

TEST(LineServer, ServesWithNobodyOnTheOtherSide) {
    // The client opens, asks, closes, and opens again: the server keeps serving.
    ServedLine line;
    line.openClient();
    EXPECT_EQ(line.ask(kSokolRead, 6), kSokolReply);
    close(line.client);
    std::this_thread::sleep_for(100ms);
    line.openClient();
    tcflush(line.client, TCIOFLUSH);
    EXPECT_EQ(line.ask(kSokolRead, 6), kSokolReply);
}

// libmodbus, an independent Modbus RTU master, against the simulator.
TEST(LineServer, OutsideModbusMasterReadsAndWrites) {
    ServedLine line;
    modbus_t *ctx = modbus_new_rtu(line.pty.path.c_str(), 9600, 'N', 8, 1);
    ASSERT_NE(ctx, nullptr);
    ASSERT_EQ(modbus_connect(ctx), 0) << modbus_strerror(errno);

    uint16_t regs[16] = {};
    uint8_t bits[8] = {};
    modbus_set_slave(ctx, 1);
    ASSERT_EQ(modbus_read_input_registers(ctx, 0, 8, regs), 8) << modbus_strerror(errno);
    EXPECT_EQ(regs[0], 100);
    EXPECT_EQ(regs[7], 800);
    ASSERT_EQ(modbus_read_input_bits(ctx, 128, 8, bits), 8) << modbus_strerror(errno);
    EXPECT_EQ(bits[0], 1);
    EXPECT_EQ(bits[1], 0);
    EXPECT_EQ(bits[2], 1);
    EXPECT_EQ(modbus_read_registers(ctx, 0, 1, regs), -1);
    EXPECT_EQ(errno, EMBXILFUN);

    modbus_set_slave(ctx, 4);
    ASSERT_EQ(modbus_read_input_registers(ctx, 64, 16, regs), 16) << modbus_strerror(errno);
    EXPECT_EQ(regs[15], 1015);
    EXPECT_EQ(modbus_read_input_registers(ctx, 63, 2, regs), -1);
    EXPECT_EQ(errno, EMBXILADD);

    modbus_set_slave(ctx, 5);
    const uint16_t image[2] = {0x00F0, 0x0F00};
    ASSERT_EQ(modbus_write_registers(ctx, 97, 2, image), 2) << modbus_strerror(errno);
    EXPECT_EQ(line.pihta->outputs(), 0x0F0000F0u);
    line.pihta->setOutput(0, true);
    ASSERT_EQ(modbus_read_registers(ctx, 97, 2, regs), 2) << modbus_strerror(errno);
    EXPECT_EQ(regs[0], 0x00F1);
    EXPECT_EQ(regs[1], 0x0F00);

    line.pihta->setFaults({.exception = sim::kDeviceFailure, .count = 1});
    EXPECT_EQ(modbus_read_registers(ctx, 97, 2, regs), -1);
    EXPECT_EQ(errno, EMBXSFAIL);
    line.pihta->setFaults({.bad_crc = true, .count = 1});
    EXPECT_EQ(modbus_read_registers(ctx, 97, 2, regs), -1);
    EXPECT_EQ(errno, EMBBADCRC);
    modbus_flush(ctx);
    ASSERT_EQ(modbus_read_registers(ctx, 97, 2, regs), 2) << modbus_strerror(errno);

    modbus_close(ctx);
    modbus_free(ctx);
}

}  // namespace
