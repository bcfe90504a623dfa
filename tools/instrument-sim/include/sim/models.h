// The five Modbus instrument models with their register maps, and named
// accessors for their signals. Channel and input numbers are 0-based here;
// a number out of range throws std::out_of_range (it comes from the calling
// code, never from the line).
#pragma once

#include <cstdint>
#include <memory>

#include "sim/modbus_instrument.h"

namespace sim {

// Eight measuring channels with a wire-break flag each.
//   discrete inputs 128..135  wire-break flag of channel 0..7   (function 2)
//   input registers 0..7      measured value of channel 0..7    (function 4)
class Sokol : public ModbusInstrument {
public:
    Sokol();
    void setChannel(int channel, uint16_t value);  // [any] channel 0..7
    uint16_t channel(int channel) const;           // [any]
    void setWireBreak(int channel, bool broken);   // [any] channel 0..7
    bool wireBreak(int channel) const;             // [any]

protected:
    Sokol(Model model, std::set<uint8_t> functions);
};

// Sokol's eight channels plus eight counters and 24 discrete inputs.
//   discrete inputs 128..135  wire-break flags                  (function 2)
//   input registers 0..7      channel values, 8..15 counters    (function 4)
//   holding registers 0..1    the 24 discrete inputs            (function 3)
// Discrete input n: n 0..7 is bit 8+n of holding register 1, n 8..23 is
// bit n-8 of holding register 0; bits 0..7 of register 1 carry nothing.
class Berkut : public Sokol {
public:
    Berkut();
    void setCounter(int counter, uint16_t value);  // [any] counter 0..7
    uint16_t counter(int counter) const;           // [any]
    void setInput(int input, bool on);             // [any] input 0..23
    bool input(int input) const;                   // [any]
};

// A time count and an edge count.
//   input registers 0..2  high word of the time count, low word, edge count
class Orlan : public ModbusInstrument {
public:
    Orlan();
    void setTimeCount(uint32_t ticks);  // [any] registers 0 (high) and 1 (low)
    uint32_t timeCount() const;         // [any]
    void setEdgeCount(uint16_t edges);  // [any] register 2
    uint16_t edgeCount() const;         // [any]
};

// Sixteen discrete inputs with a pulse counter each.
//   holding register 51       bit n = discrete input n          (function 3)
//   input registers 64..79    pulse counter of input 0..15      (function 4)
class Kedr : public ModbusInstrument {
public:
    Kedr();
    void setInput(int input, bool on);           // [any] input 0..15
    bool input(int input) const;                 // [any]
    void setCounter(int input, uint16_t value);  // [any] input 0..15
    uint16_t counter(int input) const;           // [any]
};

// Thirty-two discrete outputs.
//   holding registers 97..98  outputs 0..15 and 16..31, bit 0 first
//                             (function 3 reads, function 16 writes)
class Pihta : public ModbusInstrument {
public:
    Pihta();
    void setOutputs(uint32_t image);      // [any] bit n = output n
    uint32_t outputs() const;             // [any]
    void setOutput(int output, bool on);  // [any] output 0..31
    bool output(int output) const;        // [any]
};

}  // namespace sim
