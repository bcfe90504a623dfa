// Judging a reply against the request it answers, for both link protocols.
// Shared by the drivers (which accept or refuse the reply) and by the host's
// serial master (which counts what its lines bring). Pure functions, no I/O.
#pragma once

#include <cstddef>
#include <cstdint>

namespace frames {

// What one exchange brought back.
enum class Verdict : uint8_t {
    Good,       // a whole reply from the instrument asked, to the request asked
    NoReply,    // nothing arrived
    Corrupt,    // bytes arrived, but no whole frame with a good check sum
    Exception,  // a Modbus exception reply from the instrument asked
    Foreign,    // a good frame that answers another address or another request
};

// [any] CRC-16/MODBUS (reflected 0xA001, initial 0xFFFF, no final XOR).
uint16_t Crc16Modbus(const uint8_t *data, size_t length);
// [any] CRC-8/MAXIM-DOW (reflected 0x31, initial 0, no final XOR), table-driven.
uint8_t Crc8Maxim(const uint8_t *data, size_t length);

// [any] A Modbus RTU reply of `length` bytes (the length the request
// implies; bytes that never arrived read as zeros) to the request frame of
// `requestLen` bytes. Good needs the CRC, the request's address, its function
// code and what the request implies of the rest: for reads (functions 1 to
// 4) the byte count equal to length - 5, for single and multiple writes (5,
// 6, 15, 16) the echoed start and quantity or value. An exception reply (the
// function with bit 7 set, 5 bytes with their CRC) from the address asked
// is an Exception whatever length was expected.
Verdict CheckModbusReply(const uint8_t *request, size_t requestLen, const uint8_t *reply, size_t length);

// [any] The address of a Vega request frame (C0 00, then the stuffed
// address, command, ...). False when the frame is not one.
bool VegaRequestAddress(const uint8_t *request, size_t requestLen, uint8_t *address);

// Vega framing: C0 00, the stuffed content, the closing C0.
constexpr uint8_t kVegaEnd = 0xC0;
constexpr uint8_t kVegaEsc = 0xDB;
constexpr uint8_t kVegaEscEnd = 0xDC;
constexpr uint8_t kVegaEscEsc = 0xDD;
// The unescaped reply: C0 00, the content, CRC at 118, C0. The values start
// at position 9; the protocol gives positions 2 .. 8 no meaning a master
// may rely on (an instrument need not echo its address or the command).
constexpr int kVegaReplyCrcPos = 118;
constexpr int kVegaFrameArea = 240;
// The last position a closing delimiter may hold.
constexpr int kVegaLastEndPos = 238;

// [any] Length of the frame at the start of buffer (both delimiters
// included): -1 when it does not start C0 00, -2 when no closing 0xC0 lies
// at position 2 .. 238. Reads at most 239 bytes.
int VegaFrameLength(const uint8_t *buffer);
// [any] Undoes the stuffing of n source bytes (n at most 240) into a
// 240-byte area that is cleared first. A lone 0xDB is copied.
void VegaUnescape(const uint8_t *source, uint8_t *destination, int n);

// [any] A Vega reply in the host's buffer (at least 240 bytes, zeros past
// what arrived). The unescaped frame is left in `frame` (240 bytes) for
// decoding. Good needs a frame (C0 00, the content, the first closing C0
// after it) whose CRC at 118 is good; the bytes after the closing C0 are
// not looked at. The reply carries no address of its own, so it is never
// Foreign: on a Vega line only the instrument asked answers.
Verdict CheckVegaReply(const uint8_t *reply, uint8_t *frame);

}  // namespace frames
