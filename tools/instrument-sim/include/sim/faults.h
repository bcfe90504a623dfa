// Faults an instrument can be told to show, and the shape of one answer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace sim {

// Faults of one instrument. Several may be combined (slow and in chunks with a
// bad CRC, for example); silent wins over everything else.
//   silent     the instrument does not hear the request at all: nothing is
//              answered and nothing is executed (a write is not applied).
//   delay_ms   "slow": the reply goes out this long after the request.
//   chunk_size the reply is written in pieces of this many bytes, with
//              chunk_gap_ms between them (0 = all at once).
//   bad_crc    the request is executed, but the reply's check sum is damaged
//              (CRC-16 XOR 0xFFFF for Modbus, CRC-8 XOR 0xFF for Vega).
//   exception  Modbus only: answer with this exception code (1..255) instead
//              of executing the request; 0 = off.
//   count      how many of the following requests the faults apply to; after
//              that they clear themselves. -1 = until changed; 0 clears them.
struct Faults {
    bool silent = false;
    unsigned delay_ms = 0;
    size_t chunk_size = 0;
    unsigned chunk_gap_ms = 0;
    bool bad_crc = false;
    uint8_t exception = 0;
    int count = -1;

    bool any() const { return silent || delay_ms || chunk_size || bad_crc || exception; }
    bool operator==(const Faults &) const = default;
};

// One answer: the reply bytes (empty = no reply) and how they are to be put on
// the line. The in-process Bus::handle returns only `bytes`; LineServer honours
// the timing.
struct Response {
    std::vector<uint8_t> bytes;
    unsigned delay_ms = 0;
    size_t chunk_size = 0;
    unsigned chunk_gap_ms = 0;

    // [any] The pieces in the order they go out (one piece when not chunked,
    // none when there is no reply).
    std::vector<std::vector<uint8_t>> chunks() const;
};

}  // namespace sim
