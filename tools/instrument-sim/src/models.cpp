/*
 * Simulated instruments that lay their values out as Modbus points. Each constructor registers
 * point ranges with its base, and the named accessors map channel, counter, input or output
 * numbers onto point addresses. Single values go through the base's set and get. Packed values,
 * such as bit fields and 32-bit pairs, take mutex_ and edit point() directly, so a
 * read-modify-write or a two-word update happens under one lock. Berkut builds on Sokol's layout
 * and adds counters and holding registers.
 */
#include "sim/models.h"

#include <stdexcept>

namespace sim {

namespace {

// The named accessors take their channel numbers from the caller's code, not
// from the line: a number out of range is a programming error.
void checkIndex(int index, int count, const char *what) {
    if (index < 0 || index >= count)
        throw std::out_of_range(std::string(what) + " " + std::to_string(index) + " out of range");
}

// Callers must hold mutex_, because this reads and then rewrites the word. The cast trims the
// promoted result back to 16 bits: word 0x0005 with bit 1 on becomes 0x0007, and with bit 0 off
// becomes 0x0004.
void setBit(uint16_t &word, int bit, bool on) {
    word = static_cast<uint16_t>(on ? (word | (1u << bit)) : (word & ~(1u << bit)));
}

}  // namespace

// --- Sokol ---------------------------------------------------------------

Sokol::Sokol() : Sokol(Model::Sokol, {2, 4}) {}

// Berkut uses this constructor to pass its own model and function codes. The base layout is
// wire-break flags at discrete inputs 128..135 and channel values at input registers 0..7; {2, 4}
// are the Modbus codes that read those two tables.
Sokol::Sokol(Model model, std::set<uint8_t> functions) : ModbusInstrument(model, std::move(functions)) {
    addPoints(Table::DiscreteInputs, 128, 8);
    addPoints(Table::InputRegisters, 0, 8);
}

void Sokol::setChannel(int channel, uint16_t value) {
    checkIndex(channel, 8, "channel");
    set(Table::InputRegisters, static_cast<uint16_t>(channel), value);
}

uint16_t Sokol::channel(int channel) const {
    checkIndex(channel, 8, "channel");
    return *get(Table::InputRegisters, static_cast<uint16_t>(channel));
}

// Channel 3's wire-break flag is discrete input 131.
void Sokol::setWireBreak(int channel, bool broken) {
    checkIndex(channel, 8, "channel");
    set(Table::DiscreteInputs, static_cast<uint16_t>(128 + channel), broken);
}

bool Sokol::wireBreak(int channel) const {
    checkIndex(channel, 8, "channel");
    return *get(Table::DiscreteInputs, static_cast<uint16_t>(128 + channel)) != 0;
}

// --- Berkut --------------------------------------------------------------

Berkut::Berkut() : Sokol(Model::Berkut, {2, 3, 4}) {
    // Counters follow the channels at input registers 8..15, and holding registers 0 and 1 pack
    // the 24 inputs; function 3 is added to read them.
    addPoints(Table::InputRegisters, 8, 8);
    addPoints(Table::HoldingRegisters, 0, 2);
}

void Berkut::setCounter(int counter, uint16_t value) {
    checkIndex(counter, 8, "counter");
    set(Table::InputRegisters, static_cast<uint16_t>(8 + counter), value);
}

uint16_t Berkut::counter(int counter) const {
    checkIndex(counter, 8, "counter");
    return *get(Table::InputRegisters, static_cast<uint16_t>(8 + counter));
}

void Berkut::setInput(int input, bool on) {
    checkIndex(input, 24, "input");
    // The lock spans the read and write of the register, so concurrent bit edits are not lost.
    std::lock_guard lock(mutex_);
    // Inputs 0..7 are the high byte (bits 8..15) of register 1, and inputs 8..23 are bits 0..15 of
    // register 0. For example, input 5 is register 1 bit 13, and input 20 is register 0 bit 12.
    if (input < 8)
        setBit(point(Table::HoldingRegisters, 1), 8 + input, on);
    else
        setBit(point(Table::HoldingRegisters, 0), input - 8, on);
}

bool Berkut::input(int input) const {
    checkIndex(input, 24, "input");
    // Uses the same mapping as setInput.
    if (input < 8) return (*get(Table::HoldingRegisters, 1) >> (8 + input)) & 1;
    return (*get(Table::HoldingRegisters, 0) >> (input - 8)) & 1;
}

// --- Orlan ---------------------------------------------------------------

Orlan::Orlan() : ModbusInstrument(Model::Orlan, {4}) { addPoints(Table::InputRegisters, 0, 3); }

// The high word goes in register 0 and the low word in register 1: 0x00012345 gives 0x0001 and
// 0x2345. The lock keeps a reader from pairing a new high word with an old low word.
void Orlan::setTimeCount(uint32_t ticks) {
    std::lock_guard lock(mutex_);
    point(Table::InputRegisters, 0) = static_cast<uint16_t>(ticks >> 16);
    point(Table::InputRegisters, 1) = static_cast<uint16_t>(ticks & 0xFFFF);
}

uint32_t Orlan::timeCount() const {
    std::lock_guard lock(mutex_);
    return uint32_t{point(Table::InputRegisters, 0)} << 16 | point(Table::InputRegisters, 1);
}

// The edge count is a single register, 2, so no lock is needed beyond what set does.
void Orlan::setEdgeCount(uint16_t edges) { set(Table::InputRegisters, 2, edges); }

uint16_t Orlan::edgeCount() const { return *get(Table::InputRegisters, 2); }

// --- Kedr ----------------------------------------------------------------

Kedr::Kedr() : ModbusInstrument(Model::Kedr, {3, 4}) {
    // Holding register 51 packs 16 input bits, with input n at bit n. Input registers 64..79 hold
    // one counter per input; input 3's counter is register 67.
    addPoints(Table::HoldingRegisters, 51, 1);
    addPoints(Table::InputRegisters, 64, 16);
}

void Kedr::setInput(int input, bool on) {
    checkIndex(input, 16, "input");
    std::lock_guard lock(mutex_);
    setBit(point(Table::HoldingRegisters, 51), input, on);
}

bool Kedr::input(int input) const {
    checkIndex(input, 16, "input");
    return (*get(Table::HoldingRegisters, 51) >> input) & 1;
}

void Kedr::setCounter(int input, uint16_t value) {
    checkIndex(input, 16, "input");
    set(Table::InputRegisters, static_cast<uint16_t>(64 + input), value);
}

uint16_t Kedr::counter(int input) const {
    checkIndex(input, 16, "input");
    return *get(Table::InputRegisters, static_cast<uint16_t>(64 + input));
}

// --- Pihta ---------------------------------------------------------------

Pihta::Pihta() : ModbusInstrument(Model::Pihta, {3, 16}) {
    // Two writable holding registers carry a 32-bit output image. Function 16 in the code set is
    // the Modbus multiple-register write.
    addPoints(Table::HoldingRegisters, 97, 2, /*writable=*/true);
}

void Pihta::setOutputs(uint32_t image) {
    std::lock_guard lock(mutex_);
    // The word order is the reverse of Orlan's: the low word is at 97 and the high word at 98. So
    // 0x00010002 stores 0x0002 at 97 and 0x0001 at 98.
    point(Table::HoldingRegisters, 97) = static_cast<uint16_t>(image & 0xFFFF);
    point(Table::HoldingRegisters, 98) = static_cast<uint16_t>(image >> 16);
}

uint32_t Pihta::outputs() const {
    std::lock_guard lock(mutex_);
    return uint32_t{point(Table::HoldingRegisters, 98)} << 16 | point(Table::HoldingRegisters, 97);
}

void Pihta::setOutput(int output, bool on) {
    checkIndex(output, 32, "output");
    std::lock_guard lock(mutex_);
    // output / 16 picks the register and output % 16 the bit: output 20 is register 98 bit 4.
    setBit(point(Table::HoldingRegisters, static_cast<uint16_t>(97 + output / 16)), output % 16, on);
}

bool Pihta::output(int output) const {
    checkIndex(output, 32, "output");
    // Reads through outputs(), which takes the lock, so both words come from one snapshot; bit n
    // of the image is output n.
    return (outputs() >> output) & 1;
}

}  // namespace sim
