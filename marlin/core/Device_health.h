// A device's standing on its line. The port's master reports every exchange
// it carries out for the device. After `demoteAfter` failed exchanges in a
// row the device is demoted: the polling thread asks it once per demotion
// period until it answers, then polls it normally again. A probe of a
// demoted device is its poll cycle cut short at the first failed exchange, so
// that a dead instrument costs its line one wait time per period and the
// live instruments beside it keep their pace. The driver marks the tags of
// every failed request stale, so a demoted device's tags stay Bad.
//
// The polling thread is the only writer; the GUI thread and the publishing
// pass read Answering and Demoted.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

class DeviceHealth {
public:
    using Clock = std::chrono::steady_clock;

    // The port's settings: failed exchanges in a row before demotion, and
    // the time between two probes of a demoted device.
    struct Policy {
        uint16_t demoteAfter = 3;
        std::chrono::milliseconds period{10000};
    };
    static constexpr uint16_t kDefaultDemoteAfter = 3;
    static constexpr uint16_t kDefaultDemotePeriodS = 10;

    enum class Change { None, Demoted, Restored };

    // [poll] A pass is about to poll the device: true when it is to be
    // polled now (always when not demoted; when its probe is due, if demoted).
    bool BeginPass(Clock::time_point now);
    // [poll] One exchange on the line for this device; good: it brought a
    // good reply.
    void Exchanged(bool good);
    // [poll] Whether another exchange of this pass may go on the line: not
    // after a failed one when the pass is a probe.
    bool MayExchange() const { return !(probing_ && passFailed_); }
    // [poll] After the pass: demotes or restores the device by what its
    // exchanges brought.
    Change EndPass(const Policy &policy, Clock::time_point now);

    // [any] False while its exchanges fail: its last exchange on the line
    // brought no good reply, or it is demoted.
    bool Answering() const { return answering_.load(std::memory_order_acquire); }
    // [any]
    bool Demoted() const { return demoted_.load(std::memory_order_acquire); }
    // [poll] Failed exchanges since the last good one.
    uint32_t FailedInARow() const { return failedInARow_; }

private:
    std::atomic<bool> answering_{true};
    std::atomic<bool> demoted_{false};
    uint32_t failedInARow_ = 0;      // [poll]
    bool probing_ = false;           // [poll] the pass under way is a probe
    bool passFailed_ = false;        // [poll] an exchange of this pass failed
    bool passGood_ = false;          // [poll] an exchange of this pass was good
    Clock::time_point nextProbe_{};  // [poll]
};
