// One log entry per run of failed sends. A device whose requests cannot
// be written (its line is gone, its adapter unplugged) would otherwise
// report the same failure at every request. Nothing here is shown in a box:
// the host tells the operator of a failing line, once per port.
//
// The first failure of a run is logged with its message; the ones after it
// at most one line a minute with their count; the first good reply after
// it is logged as the end of the run.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "drv_contract.h"

namespace drv {

class FailureEpisode {
public:
    // [poll] A send to the device failed; `text` says how, for the log.
    void Failed(sCOM_Link_dll *link, const std::string &text);
    // [poll] The device answered with a good reply.
    void Answered(sCOM_Link_dll *link);
    // [poll] Whether a run of failures is under way.
    bool Failing() const { return failing_; }

    // The shortest time between two log lines of one run.
    static constexpr std::chrono::seconds kLogEvery{60};

private:
    bool failing_ = false;
    uint64_t repeats_ = 0;  // failures since the last line
    uint64_t total_ = 0;    // failures in this run
    std::chrono::steady_clock::time_point lastLine_{};
};

// [any] "COM3, адрес 2": which device a log line is about.
std::string DeviceLabel(sCOM_Link_dll *link);

}  // namespace drv
