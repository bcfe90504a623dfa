/*
 * Holds simulated instruments keyed by one-byte address under a mutex and turns each request frame
 * into a Response. respond sends a frame down the Vega path when its first two bytes look like a
 * Vega frame, or when the caller names that protocol, and down the Modbus path otherwise. Both
 * paths look up the addressed instrument and call hear, which records the request and returns the
 * faults in force. They then build a reply whose check sum and timing those faults may alter.
 * Instruments are shared pointers, so one obtained from at or instruments outlives its removal
 * from the bus.
 */
#include "sim/bus.h"

#include "sim/checksums.h"
#include "sim/frames.h"

namespace sim {

// A Model value outside the listed enumerators falls through the switch to null, which the
// Bus::add overload taking a Model reports as a failed add.
std::shared_ptr<Instrument> makeInstrument(Model model) {
    switch (model) {
    case Model::Sokol: return std::make_shared<Sokol>();
    case Model::Berkut: return std::make_shared<Berkut>();
    case Model::Orlan: return std::make_shared<Orlan>();
    case Model::Kedr: return std::make_shared<Kedr>();
    case Model::Pihta: return std::make_shared<Pihta>();
    case Model::Vega: return std::make_shared<Vega>();
    }
    return nullptr;
}

bool Bus::add(uint8_t address, std::shared_ptr<Instrument> instrument) {
    if (!instrument) return false;
    // Address 0 is the Modbus broadcast address, so a Modbus instrument is refused there; other
    // protocols may use it.
    if (address == 0 && instrument->protocol() == Protocol::Modbus) return false;
    std::lock_guard lock(mutex_);
    // emplace never replaces, so an address already in use makes add return false and leaves the
    // existing instrument in place.
    return instruments_.emplace(address, std::move(instrument)).second;
}

std::shared_ptr<Instrument> Bus::add(uint8_t address, Model model) {
    auto instrument = makeInstrument(model);
    // Null means an unknown model, a taken address, or address 0 for a Modbus model.
    return add(address, instrument) ? instrument : nullptr;
}

bool Bus::remove(uint8_t address) {
    std::lock_guard lock(mutex_);
    return instruments_.erase(address) != 0;
}

std::shared_ptr<Instrument> Bus::at(uint8_t address) const {
    std::lock_guard lock(mutex_);
    auto it = instruments_.find(address);
    return it == instruments_.end() ? nullptr : it->second;
}

std::map<uint8_t, std::shared_ptr<Instrument>> Bus::instruments() const {
    std::lock_guard lock(mutex_);
    // Returns a copy taken under the lock, so callers such as the broadcast loop iterate and call
    // into instruments without holding the bus mutex.
    return instruments_;
}

std::vector<uint8_t> Bus::handle(const uint8_t *frame, size_t len) { return respond(frame, len).bytes; }

Response Bus::respond(const uint8_t *frame, size_t len) {
    if (!frame || len == 0) return {};
    return looksLikeVega(frame, len) ? respondVega(frame, len) : respondModbus(frame, len);
}

Response Bus::respond(const uint8_t *frame, size_t len, Protocol protocol) {
    if (!frame || len == 0) return {};
    return protocol == Protocol::Vega ? respondVega(frame, len) : respondModbus(frame, len);
}

namespace {

// Only a non-empty reply gets the fault timing, so a reply that is not sent never reports a delay
// or chunking.
Response timed(std::vector<uint8_t> bytes, const Faults &faults) {
    Response r;
    r.bytes = std::move(bytes);
    if (!r.bytes.empty()) {
        r.delay_ms = faults.delay_ms;
        r.chunk_size = faults.chunk_size;
        r.chunk_gap_ms = faults.chunk_gap_ms;
    }
    return r;
}

}  // namespace

Response Bus::respondModbus(const uint8_t *frame, size_t len) {
    // Address, function, CRC at the least; a damaged frame is not heard.
    if (len < 4) return {};
    // The CRC travels low byte first: trailing bytes 0x12 0x34 give 0x3412.
    const uint16_t crc = static_cast<uint16_t>(frame[len - 2] | frame[len - 1] << 8);
    if (crc16Modbus(frame, len - 2) != crc) return {};
    const uint8_t address = frame[0];
    const uint8_t *pdu = frame + 1;
    // The PDU lies between the address byte and the two CRC bytes; len is at least 4, so it has at
    // least one byte.
    const size_t pdu_len = len - 3;

    if (address == 0) {
        // Broadcast: every Modbus instrument that hears it executes it, nobody answers.
        for (const auto &[a, instrument] : instruments()) {
            auto modbus = std::dynamic_pointer_cast<ModbusInstrument>(instrument);
            if (!modbus) continue;
            const Faults f = modbus->hear(frame, len);
            // hear still counts the request and counts down a limited fault set; a silent or
            // exception fault stops execution.
            if (!f.silent && !f.exception) modbus->execute(pdu, pdu_len);
        }
        return {};
    }

    auto modbus = std::dynamic_pointer_cast<ModbusInstrument>(at(address));
    if (!modbus) return {};
    const Faults f = modbus->hear(frame, len);
    if (f.silent) return {};
    // An exception fault answers with the function code's high bit set and the fault's code, and
    // execute is never called, so nothing is written.
    std::vector<uint8_t> reply_pdu = f.exception
                                         ? std::vector<uint8_t>{static_cast<uint8_t>(pdu[0] | 0x80), f.exception}
                                         : modbus->execute(pdu, pdu_len);
    std::vector<uint8_t> reply = modbusFrame(address, reply_pdu);
    // Inverting both CRC bytes changes the value, so the receiver's check always fails.
    if (f.bad_crc) {
        reply[reply.size() - 2] ^= 0xFF;
        reply[reply.size() - 1] ^= 0xFF;
    }
    return timed(std::move(reply), f);
}

Response Bus::respondVega(const uint8_t *frame, size_t len) {
    const auto body = vegaBody(frame, len);
    // The request body is address, command, argument.
    if (!body || body->size() != 3) return {};
    const uint8_t address = (*body)[0], command = (*body)[1], argument = (*body)[2];
    auto vega = std::dynamic_pointer_cast<Vega>(at(address));
    if (!vega) return {};
    const Faults f = vega->hear(frame, len);
    // Only read-all with argument 0 is answered; other well-formed requests are still counted by
    // hear.
    if (f.silent || command != kVegaReadAll || argument != 0x00) return {};
    const auto content = vega->content(address, command);
    std::vector<uint8_t> raw(content.begin(), content.end());
    uint8_t crc = crc8Maxim(raw.data(), raw.size());
    if (f.bad_crc) crc ^= 0xFF;
    raw.push_back(crc);
    const std::vector<uint8_t> escaped = slipEscape(raw.data(), raw.size());
    // Same framing as vegaFrame, but the CRC is built here so a bad-CRC fault can flip it before
    // escaping.
    std::vector<uint8_t> reply = {kSlipEnd, 0x00};
    reply.insert(reply.end(), escaped.begin(), escaped.end());
    reply.push_back(kSlipEnd);
    return timed(std::move(reply), f);
}

}  // namespace sim
