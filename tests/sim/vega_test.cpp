// The Vega instrument: request frames in, the framed reply out.
#include <gtest/gtest.h>

#include "bus_fixture.h"
#include "hex.h"
#include "sim/checksums.h"

namespace {

TEST(VegaExchanges, ReplyCarriesEveryValueEscapedWithItsCrc) {
    // Positions 2 and 3 hold 0 unless the echo is on.
    LineWithEveryModel line;
    // Echo is off by default.
    EXPECT_FALSE(line.vega->echo());
    EXPECT_EQ(hexText(line.bus.handle(hexBytes("C0 00 06 50 00 A6 C0"))), kVegaReplyAt6);
    line.vega->setEcho(true);
    EXPECT_EQ(hexText(line.bus.handle(hexBytes("C0 00 06 50 00 A6 C0"))), kVegaEchoReplyAt6);
}

TEST(VegaExchanges, UnescapedReplyHasTheFixedLayout) {
    LineWithEveryModel line;
    const auto raw = line.bus.handle(sim::vegaRequest(6));
    // The unescaped frame is 120 bytes and the raw one is 122, because exactly two content bytes
    // needed a two-byte escape.
    ASSERT_EQ(raw.size(), 122u);  // two escaped bytes
    const auto frame = sim::slipUnescape(raw.data(), raw.size());
    ASSERT_TRUE(frame);
    ASSERT_EQ(frame->size(), 120u);
    const auto &f = *frame;
    EXPECT_EQ(f[0], 0xC0);
    EXPECT_EQ(f[1], 0x00);
    EXPECT_EQ(f[119], 0xC0);
    // CRC-8/Maxim covers positions 2..117, the 116 bytes between the two-byte header and the CRC.
    EXPECT_EQ(f[118], sim::crc8Maxim(f.data() + 2, 116));
    // Words are little-endian: position 9 is the low byte and position 10 the high byte.
    EXPECT_EQ(f[9] | f[10] << 8, 1000);
    // 0xDBC0 puts a C0 and a DB, the two SLIP special bytes, in the content. These are the two
    // bytes that made the raw frame 122.
    EXPECT_EQ(f[15] | f[16] << 8, 0xDBC0);
    EXPECT_EQ(f[107], 0x81);
}

TEST(VegaExchanges, AddressC0IsEscapedBothWays) {
    sim::Bus bus;
    // 0xC0 is the SLIP delimiter, so the request writes the address as DB DC, and the echoed
    // address comes back the same way.
    bus.add<sim::Vega>(0xC0)->setEcho(true);
    const std::string zeros = [] {
        std::string s;
        // A Vega on a bare bus has all its values at zero, so after the echoed address and command
        // the content is 114 zero bytes.
        for (int i = 0; i < 114; ++i) s += " 00";
        return s;
    }();
    EXPECT_EQ(hexText(bus.handle(hexBytes("C0 00 DB DC 50 00 24 C0"))), "C0 00 DB DC 50" + zeros + " ED C0");
}

TEST(VegaExchanges, WhatGetsNoAnswer) {
    const struct {
        const char *what;
        std::vector<uint8_t> frame;
    } cases[] = {
        {"damaged CRC", hexBytes("C0 00 06 50 00 A7 C0")},
        {"another command", sim::vegaRequest(6, 0x51)},
        {"another argument", sim::vegaRequest(6, 0x50, 0x01)},
        {"no instrument at the address", sim::vegaRequest(7)},
        {"a Modbus instrument at the address", sim::vegaRequest(1)},
        {"body of the wrong length", sim::vegaFrame({6, 0x50, 0x00, 0x00})},
        {"no closing delimiter", hexBytes("C0 00 06 50 00 A6")},
    };
    for (const auto &c : cases) {
        // Each case gets a fresh line, so no earlier request can affect the next.
        LineWithEveryModel line;
        EXPECT_TRUE(line.bus.handle(c.frame).empty()) << c.what;
    }
}

TEST(VegaExchanges, NamedInputsLandAtTheirPositions) {
    sim::Vega v;
    v.setWord(47, 0x1234);
    v.setPowerInput(0, true);
    v.setPowerInput(8, true);
    v.setPowerInput(15, true);
    v.setTtlInput(7, true);
    // content(address, command) returns the 116 bytes between the header and the CRC.
    auto c = v.content(9, 0x50);
    // content index = frame position - 2
    EXPECT_EQ(c[0], 0);
    EXPECT_EQ(c[1], 0);
    v.setEcho(true);
    c = v.content(9, 0x50);
    EXPECT_EQ(c[0], 9);
    EXPECT_EQ(c[1], 0x50);
    // Word 47 lands at positions 103 and 104, low byte first.
    EXPECT_EQ(c[103 - 2], 0x34);
    EXPECT_EQ(c[104 - 2], 0x12);
    // Power inputs 0..7 are bits of position 105, and 8..15 are bits of 106, so inputs 8 and 15
    // give 0x81.
    EXPECT_EQ(c[105 - 2], 0x01);
    EXPECT_EQ(c[106 - 2], 0x81);
    // TTL input 7 is bit 7 of position 107.
    EXPECT_EQ(c[107 - 2], 0x80);
    EXPECT_TRUE(v.powerInput(15));
    EXPECT_FALSE(v.powerInput(14));
    v.setPowerInput(15, false);
    EXPECT_EQ(*v.byte(106), 0x01);
    // Positions 2 and 3 hold the echo and 118 holds the CRC, so setByte refuses them.
    EXPECT_FALSE(v.setByte(3, 1));  // the echo of the command is not free
    EXPECT_FALSE(v.setByte(118, 1));
    // byte() gives an empty result for a position that is not free.
    EXPECT_FALSE(v.byte(2));
    // Word indices end at 47.
    EXPECT_THROW(v.setWord(48, 1), std::out_of_range);
}

}  // namespace
