// The Vega instrument: 48 measuring inputs and 24 discrete inputs, all returned
// at once in the reply to command 0x50.
//
// Reply content, by position in the unescaped reply frame (which starts with
// C0 00, so content begins at position 2):
//   2          0, or with setEcho(true) the instrument's address
//   3          0, or with setEcho(true) the command (0x50)
//   4 .. 8     free bytes, 0 unless set
//   9 .. 104   words 0..47, one per measuring input, low byte first
//   105        +24V inputs 0..7, bit 0 first
//   106        +24V inputs 8..15, bit 0 first
//   107        TTL inputs 0..7, bit 0 first
//   108 .. 117 free bytes, 0 unless set
//   118        CRC-8 of positions 2..117
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "sim/frames.h"
#include "sim/instrument.h"

namespace sim {

class Vega : public Instrument {
public:
    static constexpr int kWords = 48;
    static constexpr size_t kFirstPosition = 2;   // first content position
    static constexpr size_t kLastPosition = 117;  // last content position

    Vega();
    void setWord(int index, uint16_t value);  // [any] index 0..47
    uint16_t word(int index) const;           // [any]
    void setPowerInput(int input, bool on);   // [any] +24V input 0..15
    bool powerInput(int input) const;         // [any]
    void setTtlInput(int input, bool on);     // [any] TTL input 0..7
    bool ttlInput(int input) const;           // [any]
    // (Index and input numbers out of range throw std::out_of_range: they come
    // from the calling code, never from the line.)
    // [any] Whether positions 2 and 3 of the reply echo the address and the
    // command. Off by default: the protocol does not define them, and a
    // master must not rely on them.
    void setEcho(bool on);
    bool echo() const;  // [any]
    // [any] Any content byte by its frame position 4..117 (2 and 3 are kept
    // for the echo). False when the position is out of that range.
    bool setByte(size_t position, uint8_t value);
    std::optional<uint8_t> byte(size_t position) const;  // [any] 4..117, else nullopt

    // [any] Used by Bus: the 116 content bytes (positions 2..117) of the reply
    // to a request for `address` with `command` (which go in only with the
    // echo on).
    std::array<uint8_t, kVegaContentSize> content(uint8_t address, uint8_t command) const;

private:
    std::array<uint8_t, kVegaContentSize> content_{};
    bool echo_ = false;
};

}  // namespace sim
