// Byte frames for the driver tests: written as hex text in the tables,
// compared and printed as hex.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

using Frame = std::vector<uint8_t>;

// "11 03 00 61" -> {0x11, 0x03, 0x00, 0x61}; blanks are ignored.
Frame Hex(const std::string &text);
// {0x11, 0x03} -> "11 03"
std::string ToHex(const Frame &frame);

// CRC-16/MODBUS computed with a 256-entry table, a different method from
// the drivers' bit loop; checked against pasted vectors in the tests.
uint16_t TestCrc16(const Frame &data);
// data + CRC, low byte first.
Frame WithCrc16(Frame data);

// CRC-8/MAXIM-DOW computed bit by bit (the drivers use a table).
uint8_t TestCrc8(const uint8_t *data, std::size_t n);
// A Vega reply frame around 116 content bytes: C0 00, the content and its
// CRC byte-stuffed, C0.
Frame VegaReply(const Frame &content);
