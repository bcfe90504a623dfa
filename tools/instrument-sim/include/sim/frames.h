// Building and taking apart frames of both line protocols. The simulator uses
// these to answer; tests and client programs may use them to build requests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace sim {

inline constexpr uint8_t kSlipEnd = 0xC0;     // frame delimiter
inline constexpr uint8_t kSlipEsc = 0xDB;     // escape
inline constexpr uint8_t kSlipEscEnd = 0xDC;  // ESC ESC_END stands for 0xC0
inline constexpr uint8_t kSlipEscEsc = 0xDD;  // ESC ESC_ESC stands for 0xDB

inline constexpr uint8_t kVegaReadAll = 0x50;  // the Vega "read everything" command
inline constexpr size_t kVegaContentSize = 116;

// [any] Appends the CRC-16/MODBUS (low byte first) to address + pdu.
std::vector<uint8_t> modbusFrame(uint8_t address, const std::vector<uint8_t> &pdu);

// [any] A read request (functions 1..4): address, function, start, quantity, CRC.
std::vector<uint8_t> modbusReadRequest(uint8_t address, uint8_t function, uint16_t start, uint16_t quantity);

// [any] A function 16 request writing `values` from `start`.
std::vector<uint8_t> modbusWriteRequest(uint8_t address, uint16_t start, const std::vector<uint16_t> &values);

// [any] Byte stuffing of RFC 1055: 0xC0 -> DB DC, 0xDB -> DB DD.
std::vector<uint8_t> slipEscape(const uint8_t *data, size_t len);

// [any] Undoes slipEscape. nullopt when an ESC is followed by anything other
// than DC or DD, or ends the data.
std::optional<std::vector<uint8_t>> slipUnescape(const uint8_t *data, size_t len);

// [any] A whole Vega frame: C0 00, the escaped body followed by its CRC-8,
// C0. `body` is what the CRC covers.
std::vector<uint8_t> vegaFrame(const std::vector<uint8_t> &body);

// [any] The Vega request for `address`: body = address, command, argument.
std::vector<uint8_t> vegaRequest(uint8_t address, uint8_t command = kVegaReadAll, uint8_t argument = 0x00);

// [any] The body of a Vega frame (C0 00 ... C0), unescaped, with its CRC
// checked and removed. nullopt when the frame is malformed or the CRC is wrong.
std::optional<std::vector<uint8_t>> vegaBody(const uint8_t *frame, size_t len);

// [any] True when the bytes begin a Vega frame (C0 00). A Modbus request never
// does: its second byte is a function code, and function 0 does not exist.
bool looksLikeVega(const uint8_t *data, size_t len);

}  // namespace sim
