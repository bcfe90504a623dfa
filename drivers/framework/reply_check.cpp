/*
 * Computes the two check sums and judges replies. A Modbus reply goes through these checks in
 * order: an exception reply from the address asked, the CRC over the whole expected length,
 * address and function, then what the function implies. A Vega reply is located by
 * VegaFrameLength, unstuffed by VegaUnescape, and its CRC-8 over positions 2 to 117 is compared
 * with position 118.
 */
#include "reply_check.h"

#include <array>
#include <cstring>

namespace frames {

namespace {

// Entry b is the CRC-8 register after shifting byte b through.
constexpr std::array<uint8_t, 256> MakeCrc8Table() {
    // Each entry shifts the byte right eight times, XORing in the reflected polynomial whenever a
    // 1 drops out. Crc8Maxim then folds in each data byte with one lookup.
    std::array<uint8_t, 256> table{};
    for (int b = 0; b < 256; ++b) {
        uint8_t crc = static_cast<uint8_t>(b);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1u) ? static_cast<uint8_t>((crc >> 1) ^ 0x8C) : static_cast<uint8_t>(crc >> 1);
        table[static_cast<std::size_t>(b)] = crc;
    }
    return table;
}

constexpr std::array<uint8_t, 256> kCrc8Table = MakeCrc8Table();

bool CrcAt(const uint8_t *frame, size_t length) {
    // The CRC sits in the last two bytes, low byte first; under 4 bytes there is no room for
    // address, function and CRC. Example: a 5-byte exception reply is checked over bytes 0 to 2
    // against bytes 3 and 4.
    return length >= 4 &&
           Crc16Modbus(frame, length - 2) == static_cast<uint16_t>(frame[length - 2] | (frame[length - 1] << 8));
}

}  // namespace

uint16_t Crc16Modbus(const uint8_t *data, size_t length) {
    uint16_t crc = 0xFFFF;
    for (size_t i = 0; i < length; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit) {
            const bool out = (crc & 1u) != 0;
            crc >>= 1;
            if (out) crc ^= 0xA001;
        }
    }
    return crc;
}

uint8_t Crc8Maxim(const uint8_t *data, size_t length) {
    uint8_t crc = 0;
    for (size_t i = 0; i < length; ++i) crc = kCrc8Table[crc ^ data[i]];
    return crc;
}

Verdict CheckModbusReply(const uint8_t *request, size_t requestLen, const uint8_t *reply, size_t length) {
    if (requestLen < 4 || length < 4) return Verdict::Corrupt;
    const uint8_t address = request[0];
    const uint8_t function = request[1];
    // An exception reply is 5 bytes whatever the request expected; the
    // bytes after it read as zeros.
    if (length >= 5 && reply[0] == address && reply[1] == (function | 0x80) && CrcAt(reply, 5))
        return Verdict::Exception;
    // Bytes that never arrived read as zeros, so an all-zero reply is NoReply and anything else
    // with a bad CRC is Corrupt.
    if (!CrcAt(reply, length)) {
        bool any = false;
        for (size_t i = 0; i < length && !any; ++i) any = reply[i] != 0;
        return any ? Verdict::Corrupt : Verdict::NoReply;
    }
    if (reply[0] != address || reply[1] != function) return Verdict::Foreign;
    switch (function) {
    case 1:
    case 2:
    case 3:
    case 4:
        // Address, function, byte count, the data, the CRC.
        return reply[2] == length - 5 ? Verdict::Good : Verdict::Foreign;
    case 5:
    case 6:
    case 15:
    case 16:
        // The echo of the start and of the value or quantity written.
        if (length < 8 || requestLen < 6) return Verdict::Foreign;
        // Bytes 2 to 5 are the start and the value or quantity, compared with the request byte for
        // byte.
        return std::memcmp(reply + 2, request + 2, 4) == 0 ? Verdict::Good : Verdict::Foreign;
    // Other functions need only the CRC, the address and the function to match.
    default: return Verdict::Good;
    }
}

bool VegaRequestAddress(const uint8_t *request, size_t requestLen, uint8_t *address) {
    if (requestLen < 4 || request[0] != kVegaEnd || request[1] != 0x00) return false;
    if (request[2] != kVegaEsc) {
        *address = request[2];
        // An unstuffed C0 cannot be an address, so false is returned, though *address has already
        // been written.
        return request[2] != kVegaEnd;
    }
    // The escape needs its second byte at position 3.
    if (requestLen < 5) return false;
    if (request[3] == kVegaEscEnd)
        *address = kVegaEnd;
    else if (request[3] == kVegaEscEsc)
        *address = kVegaEsc;
    else
        return false;
    return true;
}

int VegaFrameLength(const uint8_t *buffer) {
    if (buffer[0] != kVegaEnd || buffer[1] != 0x00) return -1;
    // Positions 0 and 1 are the fixed C0 00, so the search starts at 2 and reads 239 bytes at
    // most.
    for (int pos = 2; pos <= kVegaLastEndPos; ++pos) {
        if (buffer[pos] == kVegaEnd) return pos + 1;
    }
    return -2;
}

void VegaUnescape(const uint8_t *source, uint8_t *destination, int n) {
    std::memset(destination, 0, kVegaFrameArea);
    // Clamped so the output never runs past the 240-byte area.
    if (n > kVegaFrameArea) n = kVegaFrameArea;
    int out = 0;
    for (int i = 0; i < n; ++i) {
        const uint8_t b = source[i];
        if (b == kVegaEsc && i + 1 < n && source[i + 1] == kVegaEscEnd) {
            destination[out++] = kVegaEnd;
            ++i;
        } else if (b == kVegaEsc && i + 1 < n && source[i + 1] == kVegaEscEsc) {
            destination[out++] = kVegaEsc;
            ++i;
        } else {
            destination[out++] = b;
        }
    }
}

Verdict CheckVegaReply(const uint8_t *reply, uint8_t *frame) {
    const int k = VegaFrameLength(reply);
    if (k < 0) {
        // Cleared so decoding of a refused reply sees zeros.
        std::memset(frame, 0, kVegaFrameArea);
        bool any = false;
        for (int i = 0; i < kVegaFrameArea && !any; ++i) any = reply[i] != 0;
        return any ? Verdict::Corrupt : Verdict::NoReply;
    }
    // Only the frame itself: whatever follows its closing C0 is noise.
    VegaUnescape(reply, frame, k);
    return Crc8Maxim(frame + 2, kVegaReplyCrcPos - 2) == frame[kVegaReplyCrcPos] ? Verdict::Good : Verdict::Corrupt;
}

}  // namespace frames
