/*
 * Converts frames to and from hex text and builds the CRCs and Vega frames the tests use as
 * expected data. Hex and ToHex round-trip well-formed text, TestCrc16 uses a table built on its
 * first call, and VegaReply appends TestCrc8 of the content before byte-stuffing.
 */
#include "frames.h"

#include <array>
#include <cctype>
#include <cstdio>
#include <stdexcept>

// Whitespace is skipped anywhere, so "0 1" parses as 0x01; any other non-hex character or an odd
// digit count throws std::invalid_argument, and empty text gives an empty frame.
Frame Hex(const std::string &text) {
    Frame out;
    std::string digits;
    for (char c : text) {
        if (std::isspace(static_cast<unsigned char>(c))) continue;
        if (!std::isxdigit(static_cast<unsigned char>(c))) throw std::invalid_argument("not a hex frame: " + text);
        digits += c;
    }
    if (digits.size() % 2 != 0) throw std::invalid_argument("odd number of hex digits: " + text);
    for (std::size_t i = 0; i < digits.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
    return out;
}

std::string ToHex(const Frame &frame) {
    std::string out;
    char buf[4];
    for (std::size_t i = 0; i < frame.size(); ++i) {
        // buf fits a space, two digits and the NUL.
        std::snprintf(buf, sizeof buf, i == 0 ? "%02X" : " %02X", frame[i]);
        out += buf;
    }
    return out;
}

namespace {

std::array<uint16_t, 256> Crc16Table() {
    std::array<uint16_t, 256> t{};
    for (unsigned n = 0; n < 256; ++n) {
        uint16_t c = static_cast<uint16_t>(n);
        // Each entry is n pushed through eight right shifts, XORing 0xA001 whenever the bit
        // shifted out is 1.
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? static_cast<uint16_t>((c >> 1) ^ 0xA001) : static_cast<uint16_t>(c >> 1);
        t[n] = c;
    }
    return t;
}

}  // namespace

uint16_t TestCrc16(const Frame &data) {
    // The table is built once, on the first call; initialization of a function-local static is
    // thread-safe in C++11.
    static const std::array<uint16_t, 256> table = Crc16Table();
    uint16_t crc = 0xFFFF;
    // Each byte indexes the table with the low byte of crc XOR the byte, and the result is XORed
    // with crc shifted down by 8.
    for (uint8_t b : data) crc = static_cast<uint16_t>((crc >> 8) ^ table[(crc ^ b) & 0xFF]);
    return crc;
}

Frame WithCrc16(Frame data) {
    const uint16_t crc = TestCrc16(data);
    // Low byte first, so WithCrc16 of "01 03 00 00 00 01" ends in 84 0A.
    data.push_back(static_cast<uint8_t>(crc & 0xFF));
    data.push_back(static_cast<uint8_t>(crc >> 8));
    return data;
}

uint8_t TestCrc8(const uint8_t *data, std::size_t n) {
    uint8_t crc = 0;
    for (std::size_t i = 0; i < n; ++i) {
        uint8_t b = data[i];
        for (int k = 0; k < 8; ++k) {
            // Bit by bit, least significant first: the feedback bit is the XOR of the lowest bits
            // of crc and the data byte.
            const bool mix = ((crc ^ b) & 1) != 0;
            crc >>= 1;
            if (mix) crc ^= 0x8C;
            b >>= 1;
        }
    }
    return crc;
}

Frame VegaReply(const Frame &content) {
    Frame body = content;
    body.push_back(TestCrc8(content.data(), content.size()));
    Frame out{0xC0, 0x00};
    // Content and CRC are stuffed, but the opening C0 00 and the closing C0 are not, so the frame
    // keeps exactly one C0 at each end.
    for (uint8_t b : body) {
        if (b == 0xC0) {
            out.push_back(0xDB);
            out.push_back(0xDC);
        } else if (b == 0xDB) {
            out.push_back(0xDB);
            out.push_back(0xDD);
        } else {
            out.push_back(b);
        }
    }
    out.push_back(0xC0);
    return out;
}
