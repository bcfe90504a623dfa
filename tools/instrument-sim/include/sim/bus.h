// One serial line with the instruments on it, by bus address. Takes whole
// request frames and returns what the addressed instrument answers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "sim/faults.h"
#include "sim/instrument.h"
#include "sim/models.h"
#include "sim/vega.h"

namespace sim {

// [any] A new instrument of the given model, all values 0.
std::shared_ptr<Instrument> makeInstrument(Model model);

// How a frame is told apart: a frame beginning C0 00 is a Vega frame, anything
// else a Modbus RTU frame (a Modbus request never has function code 0, so a
// Modbus instrument at address 0xC0 stays reachable).
//
// An address holds one instrument of either protocol. What gets no answer, as
// on a real line: frames with a bad CRC or malformed framing, frames for an
// address with no instrument or with an instrument of the other protocol,
// silent instruments, Vega commands other than 0x50 with argument 0, and
// Modbus broadcasts (address 0), which every Modbus instrument executes.
//
// All members may be called from any thread. Lock order: mutex_, then an
// instrument's own lock (taken inside the instrument's calls).
class Bus {
public:
    // [any] Puts an instrument at an address. False when the address is taken
    // or the instrument is null. Address 0 is the Modbus broadcast address and
    // is refused for Modbus instruments.
    bool add(uint8_t address, std::shared_ptr<Instrument> instrument);
    // [any] Makes an instrument of the model and puts it at the address; null
    // when the address cannot be used.
    std::shared_ptr<Instrument> add(uint8_t address, Model model);
    // [any] Typed form: auto p = bus.add<sim::Pihta>(7);
    template <class T> std::shared_ptr<T> add(uint8_t address) {
        auto instrument = std::make_shared<T>();
        return add(address, instrument) ? instrument : nullptr;
    }
    // [any] False when nothing was there.
    bool remove(uint8_t address);
    // [any] null when the address is free.
    std::shared_ptr<Instrument> at(uint8_t address) const;
    // [any] null when the address is free or holds another model.
    template <class T> std::shared_ptr<T> get(uint8_t address) const {
        return std::dynamic_pointer_cast<T>(at(address));
    }
    // [any] Every instrument, ascending by address.
    std::map<uint8_t, std::shared_ptr<Instrument>> instruments() const;

    // [any] The reply to one whole request frame, with the addressed
    // instrument's faults applied: empty for no reply (silent, or nothing to
    // answer), a damaged CRC, an exception reply. The timing faults (slow,
    // chunks) are not applied here; see respond().
    std::vector<uint8_t> handle(const uint8_t *frame, size_t len);
    std::vector<uint8_t> handle(const std::vector<uint8_t> &frame) { return handle(frame.data(), frame.size()); }
    // [any] As handle(), with the timing the reply should go out with.
    Response respond(const uint8_t *frame, size_t len);
    // [any] As respond(), taking the frame as one of `protocol` whatever it
    // begins with (a line that carries only that protocol).
    Response respond(const uint8_t *frame, size_t len, Protocol protocol);

private:
    Response respondModbus(const uint8_t *frame, size_t len);
    Response respondVega(const uint8_t *frame, size_t len);

    mutable std::mutex mutex_;  // guards instruments_
    std::map<uint8_t, std::shared_ptr<Instrument>> instruments_;
};

}  // namespace sim
