// Check sums and frame builders against vectors computed independently
// (a Python CRC in MSB-first form on bit-reversed data, run once).
#include <gtest/gtest.h>

#include <cstring>

#include "hex.h"
#include "sim/checksums.h"
#include "sim/frames.h"

namespace {

TEST(Checksums, StandardCheckValues) {
    const auto *digits = reinterpret_cast<const uint8_t *>("123456789");
    EXPECT_EQ(sim::crc16Modbus(digits, 9), 0x4B37);
    EXPECT_EQ(sim::crc8Maxim(digits, 9), 0xA1);
}

TEST(Checksums, ModbusRequestGetsItsCrcLowByteFirst) {
    EXPECT_EQ(hexText(sim::modbusReadRequest(0x01, 3, 0, 1)), "01 03 00 00 00 01 84 0A");
    EXPECT_EQ(hexText(sim::modbusWriteRequest(0x05, 0x61, {0x0001, 0x0002})), "05 10 00 61 00 02 04 00 01 00 02 F1 7A");
}

TEST(Checksums, VegaRequestsEscapeAddressAndCrc) {
    struct Case {
        uint8_t address;
        const char *frame;
    } cases[] = {
        {0x01, "C0 00 01 50 00 DC C0"},
        {0x06, "C0 00 06 50 00 A6 C0"},
        {0xC0, "C0 00 DB DC 50 00 24 C0"},  // the address is the delimiter
        {0xBD, "C0 00 BD 50 00 DB DD C0"},  // the CRC comes out as 0xDB
    };
    for (const auto &c : cases) {
        EXPECT_EQ(hexText(sim::vegaRequest(c.address)), c.frame) << int(c.address);
        const auto frame = hexBytes(c.frame);
        const auto body = sim::vegaBody(frame.data(), frame.size());
        ASSERT_TRUE(body) << c.frame;
        EXPECT_EQ(hexText(*body), hexText({c.address, 0x50, 0x00}));
    }
}

TEST(Checksums, MalformedVegaFramesHaveNoBody) {
    const char *frames[] = {
        "C0 00 01 50 00 DD C0",     // CRC off by one
        "C0 00 01 50 DB 00 DC C0",  // ESC followed by neither DC nor DD
        "C0 00 01 50 00 DC DB C0",  // ESC at the end of the body
        "C0 C0 01 50 00 DC C0",     // second byte is not 00
        "C0 00 01 50 00 DC",        // no closing delimiter
        "C0 00 01 C0 50 00 DC C0",  // a delimiter inside
        "C0 00 C0",                 // nothing inside
    };
    for (const char *text : frames) {
        const auto f = hexBytes(text);
        EXPECT_FALSE(sim::vegaBody(f.data(), f.size())) << text;
    }
}

TEST(Checksums, SlipRoundTripOfEverySpecialByte) {
    const std::vector<uint8_t> data = {0xC0, 0xDB, 0xDC, 0xDD, 0x00, 0xDB, 0xC0};
    const auto escaped = sim::slipEscape(data.data(), data.size());
    EXPECT_EQ(hexText(escaped), "DB DC DB DD DC DD 00 DB DD DB DC");
    const auto back = sim::slipUnescape(escaped.data(), escaped.size());
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, data);
}

}  // namespace
