/*
 * Maps Model values to lowercase names and back, and keeps per-instrument state behind a mutex:
 * the fault set, the request count and the last request. hear records each frame it is given and
 * returns the faults in force. It then counts down a positive count and clears every fault at
 * zero, so "times n" faults apply to exactly n requests.
 */
#include "sim/instrument.h"

#include <cctype>

namespace sim {

namespace {
constexpr const char *kNames[] = {"sokol", "berkut", "orlan", "kedr", "pihta", "vega"};
}

const char *modelName(Model model) { return kNames[static_cast<int>(model)]; }

std::optional<Model> modelFromName(std::string_view name) {
    std::string lower;
    // Matching ignores case, so "Vega" finds the vega model.
    for (char c : name) lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    for (int i = 0; i < 6; ++i)
        if (lower == kNames[i]) return static_cast<Model>(i);
    return std::nullopt;
}

bool Instrument::setFaults(const Faults &faults) {
    if (faults.exception && protocol() != Protocol::Modbus) return false;
    std::lock_guard lock(mutex_);
    // A count of 0 would cover no request, so it clears every fault at once.
    faults_ = faults.count == 0 ? Faults{} : faults;  // applying to no request at all
    return true;
}

Faults Instrument::faults() const {
    std::lock_guard lock(mutex_);
    return faults_;
}

uint64_t Instrument::requestCount() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::vector<uint8_t> Instrument::lastRequest() const {
    std::lock_guard lock(mutex_);
    return last_request_;
}

Faults Instrument::hear(const uint8_t *frame, size_t len) {
    std::lock_guard lock(mutex_);
    ++requests_;
    last_request_.assign(frame, frame + len);
    const Faults now = faults_;
    // A negative count is never decremented, so those faults last until replaced.
    if (faults_.count > 0 && --faults_.count == 0) faults_ = Faults{};
    return now;
}

}  // namespace sim
