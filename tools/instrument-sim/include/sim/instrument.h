// The base of every simulated instrument: identity, faults and what it heard.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/faults.h"

namespace sim {

enum class Model { Sokol, Berkut, Orlan, Kedr, Pihta, Vega };
enum class Protocol { Modbus, Vega };

// [any] "sokol", "berkut", "orlan", "kedr", "pihta", "vega".
const char *modelName(Model model);
// [any] The model for a name as modelName spells it (case-insensitive).
std::optional<Model> modelFromName(std::string_view name);

// Every public member is safe to call from any thread while a LineServer
// serves the instrument. Lock order: Bus::mutex_ before Instrument::mutex_;
// an instrument never calls into the bus.
class Instrument {
public:
    explicit Instrument(Model model) : model_(model) {}
    virtual ~Instrument() = default;
    Instrument(const Instrument &) = delete;
    Instrument &operator=(const Instrument &) = delete;

    Model model() const { return model_; }
    Protocol protocol() const { return model_ == Model::Vega ? Protocol::Vega : Protocol::Modbus; }

    // [any] Replaces the faults. False (and nothing changed) when a fault does
    // not exist for this protocol: an exception reply on a Vega instrument.
    bool setFaults(const Faults &faults);
    // [any]
    Faults faults() const;
    // [any]
    void clearFaults() { setFaults(Faults{}); }

    // [any] Requests addressed to this instrument so far (faulty ones included,
    // broadcasts included), and the last one as it came off the line.
    uint64_t requestCount() const;
    std::vector<uint8_t> lastRequest() const;

    // [any] Used by Bus: records one request addressed to this instrument and
    // returns the faults that apply to it, counting down Faults::count.
    Faults hear(const uint8_t *frame, size_t len);

protected:
    mutable std::mutex mutex_;  // guards the state of this instrument and of its subclass

private:
    const Model model_;
    Faults faults_;
    uint64_t requests_ = 0;
    std::vector<uint8_t> last_request_;
};

}  // namespace sim
