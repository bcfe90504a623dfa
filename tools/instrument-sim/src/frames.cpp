/*
 * Builds and checks the byte frames of both protocols. A Modbus frame is an address, a PDU and a
 * CRC-16 sent low byte first, with request fields high byte first. A Vega frame is a body plus its
 * CRC-8, SLIP-escaped and placed between a leading delimiter-and-zero pair and a closing
 * delimiter. vegaBody undoes vegaFrame and returns nothing for any frame that is malformed or
 * fails its check sum.
 */
#include "sim/frames.h"

#include "sim/checksums.h"

namespace sim {

std::vector<uint8_t> modbusFrame(uint8_t address, const std::vector<uint8_t> &pdu) {
    std::vector<uint8_t> frame;
    frame.reserve(pdu.size() + 3);
    frame.push_back(address);
    frame.insert(frame.end(), pdu.begin(), pdu.end());
    const uint16_t crc = crc16Modbus(frame.data(), frame.size());
    frame.push_back(static_cast<uint8_t>(crc & 0xFF));
    frame.push_back(static_cast<uint8_t>(crc >> 8));
    return frame;
}

std::vector<uint8_t> modbusReadRequest(uint8_t address, uint8_t function, uint16_t start, uint16_t quantity) {
    // Example: address 1, function 3, start 0x0010, quantity 2 gives 01 03 00 10 00 02 followed by
    // the CRC.
    return modbusFrame(address, {function, static_cast<uint8_t>(start >> 8), static_cast<uint8_t>(start & 0xFF),
                                 static_cast<uint8_t>(quantity >> 8), static_cast<uint8_t>(quantity & 0xFF)});
}

std::vector<uint8_t> modbusWriteRequest(uint8_t address, uint16_t start, const std::vector<uint16_t> &values) {
    // Function 16 request: start, register count, byte count, then each value high byte first.
    std::vector<uint8_t> pdu = {0x10,
                                static_cast<uint8_t>(start >> 8),
                                static_cast<uint8_t>(start & 0xFF),
                                static_cast<uint8_t>(values.size() >> 8),
                                static_cast<uint8_t>(values.size() & 0xFF),
                                static_cast<uint8_t>(values.size() * 2)};
    for (uint16_t v : values) {
        pdu.push_back(static_cast<uint8_t>(v >> 8));
        pdu.push_back(static_cast<uint8_t>(v & 0xFF));
    }
    return modbusFrame(address, pdu);
}

std::vector<uint8_t> slipEscape(const uint8_t *data, size_t len) {
    std::vector<uint8_t> out;
    // Each delimiter or escape byte grows to two bytes, so the output can reach twice len; the
    // reserve is only a hint.
    out.reserve(len + 4);
    for (size_t i = 0; i < len; ++i) {
        if (data[i] == kSlipEnd) {
            out.push_back(kSlipEsc);
            out.push_back(kSlipEscEnd);
        } else if (data[i] == kSlipEsc) {
            out.push_back(kSlipEsc);
            out.push_back(kSlipEscEsc);
        } else {
            out.push_back(data[i]);
        }
    }
    return out;
}

std::optional<std::vector<uint8_t>> slipUnescape(const uint8_t *data, size_t len) {
    std::vector<uint8_t> out;
    out.reserve(len);
    for (size_t i = 0; i < len; ++i) {
        if (data[i] != kSlipEsc) {
            out.push_back(data[i]);
            continue;
        }
        // A trailing escape byte or an unknown escape code invalidates the input. Bare delimiters
        // pass through unchanged, which is why vegaBody rejects them first.
        if (i + 1 >= len) return std::nullopt;
        const uint8_t next = data[++i];
        if (next == kSlipEscEnd)
            out.push_back(kSlipEnd);
        else if (next == kSlipEscEsc)
            out.push_back(kSlipEsc);
        else
            return std::nullopt;
    }
    return out;
}

std::vector<uint8_t> vegaFrame(const std::vector<uint8_t> &body) {
    std::vector<uint8_t> raw = body;
    raw.push_back(crc8Maxim(body.data(), body.size()));
    const std::vector<uint8_t> escaped = slipEscape(raw.data(), raw.size());
    std::vector<uint8_t> frame = {kSlipEnd, 0x00};
    frame.insert(frame.end(), escaped.begin(), escaped.end());
    frame.push_back(kSlipEnd);
    return frame;
}

std::vector<uint8_t> vegaRequest(uint8_t address, uint8_t command, uint8_t argument) {
    return vegaFrame({address, command, argument});
}

std::optional<std::vector<uint8_t>> vegaBody(const uint8_t *frame, size_t len) {
    // C0 00, at least one body byte and its CRC, C0; no delimiter inside.
    if (len < 5 || !looksLikeVega(frame, len) || frame[len - 1] != kSlipEnd) return std::nullopt;
    for (size_t i = 2; i + 1 < len; ++i)
        if (frame[i] == kSlipEnd) return std::nullopt;
    // Only the bytes between the two-byte header and the closing delimiter are unescaped.
    auto body = slipUnescape(frame + 2, len - 3);
    // At least one body byte must remain after the CRC byte is split off.
    if (!body || body->size() < 2) return std::nullopt;
    const uint8_t crc = body->back();
    body->pop_back();
    if (crc8Maxim(body->data(), body->size()) != crc) return std::nullopt;
    return body;
}

bool looksLikeVega(const uint8_t *data, size_t len) { return len >= 2 && data[0] == kSlipEnd && data[1] == 0x00; }

}  // namespace sim
