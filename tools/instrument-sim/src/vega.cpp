/*
 * Vega holds its reply as a fixed byte image, content_, guarded by mutex_. The accessors map
 * words, +24V inputs and TTL inputs onto positions in it, and turn positions into array indexes by
 * subtracting kFirstPosition. content() copies the image under the lock and, with echo on, puts
 * the caller's address and command into the copy's first two bytes. setByte and byte refuse
 * positions below kFirstFree, which the constant's comment reserves for the echo.
 */
#include "sim/vega.h"

#include <stdexcept>
#include <string>

namespace sim {

namespace {

constexpr size_t kWordPosition = 9;     // word 0, low byte
constexpr size_t kPowerPosition = 105;  // +24V inputs 0..7; 106 holds 8..15
constexpr size_t kTtlPosition = 107;    // TTL inputs 0..7
constexpr size_t kFirstFree = 4;        // 2 and 3 are kept for the echo

void checkIndex(int index, int count, const char *what) {
    if (index < 0 || index >= count)
        throw std::out_of_range(std::string(what) + " " + std::to_string(index) + " out of range");
}

}  // namespace

Vega::Vega() : Instrument(Model::Vega) {}

void Vega::setWord(int index, uint16_t value) {
    checkIndex(index, kWords, "word");
    std::lock_guard lock(mutex_);
    // Words are stored low byte first, two positions each: word 2 starts at position 13, with its
    // high byte at 14.
    const size_t at = kWordPosition + 2 * static_cast<size_t>(index) - kFirstPosition;
    content_[at] = static_cast<uint8_t>(value & 0xFF);
    content_[at + 1] = static_cast<uint8_t>(value >> 8);
}

uint16_t Vega::word(int index) const {
    checkIndex(index, kWords, "word");
    std::lock_guard lock(mutex_);
    const size_t at = kWordPosition + 2 * static_cast<size_t>(index) - kFirstPosition;
    return static_cast<uint16_t>(content_[at] | content_[at + 1] << 8);
}

void Vega::setPowerInput(int input, bool on) {
    checkIndex(input, 16, "+24V input");
    std::lock_guard lock(mutex_);
    // Inputs 0..7 are in position 105 and 8..15 in 106; input 10 is bit 2 of position 106.
    uint8_t &b = content_[kPowerPosition + static_cast<size_t>(input / 8) - kFirstPosition];
    b = static_cast<uint8_t>(on ? (b | (1u << (input % 8))) : (b & ~(1u << (input % 8))));
}

bool Vega::powerInput(int input) const {
    checkIndex(input, 16, "+24V input");
    std::lock_guard lock(mutex_);
    return (content_[kPowerPosition + static_cast<size_t>(input / 8) - kFirstPosition] >> (input % 8)) & 1;
}

void Vega::setTtlInput(int input, bool on) {
    checkIndex(input, 8, "TTL input");
    std::lock_guard lock(mutex_);
    // All eight TTL inputs share position 107, with input n at bit n.
    uint8_t &b = content_[kTtlPosition - kFirstPosition];
    b = static_cast<uint8_t>(on ? (b | (1u << input)) : (b & ~(1u << input)));
}

bool Vega::ttlInput(int input) const {
    checkIndex(input, 8, "TTL input");
    std::lock_guard lock(mutex_);
    return (content_[kTtlPosition - kFirstPosition] >> input) & 1;
}

bool Vega::setByte(size_t position, uint8_t value) {
    // Out-of-range positions return false instead of throwing; kLastPosition itself is accepted.
    if (position < kFirstFree || position > kLastPosition) return false;
    std::lock_guard lock(mutex_);
    content_[position - kFirstPosition] = value;
    return true;
}

std::optional<uint8_t> Vega::byte(size_t position) const {
    // Uses the same bounds as setByte, with nullopt for a refused position.
    if (position < kFirstFree || position > kLastPosition) return std::nullopt;
    std::lock_guard lock(mutex_);
    return content_[position - kFirstPosition];
}

void Vega::setEcho(bool on) {
    std::lock_guard lock(mutex_);
    echo_ = on;
}

bool Vega::echo() const {
    std::lock_guard lock(mutex_);
    return echo_;
}

std::array<uint8_t, kVegaContentSize> Vega::content(uint8_t address, uint8_t command) const {
    std::lock_guard lock(mutex_);
    // The echo is written only into this copy, so content_ never holds an address or command.
    auto out = content_;
    if (echo_) {
        out[0] = address;
        out[1] = command;
    }
    return out;
}

}  // namespace sim
