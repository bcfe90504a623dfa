/*
 * Drives a device's demotion from one poll pass to the next on the polling thread: BeginPass, then
 * Exchanged for each exchange while MayExchange allows, then EndPass.
 */
#include "Device_health.h"

bool DeviceHealth::BeginPass(Clock::time_point now) {
    passFailed_ = false;
    passGood_ = false;
    probing_ = demoted_.load(std::memory_order_relaxed);
    return !probing_ || now >= nextProbe_;
}

void DeviceHealth::Exchanged(bool good) {
    if (good) {
        failedInARow_ = 0;
        passGood_ = true;
    } else {
        ++failedInARow_;
        passFailed_ = true;
    }
    answering_.store(good && !demoted_.load(std::memory_order_relaxed), std::memory_order_release);
}

DeviceHealth::Change DeviceHealth::EndPass(const Policy &policy, Clock::time_point now) {
    const bool demoted = demoted_.load(std::memory_order_relaxed);
    probing_ = false;
    if (demoted) {
        if (passGood_) {
            demoted_.store(false, std::memory_order_release);
            // The device is marked answering only when its last exchange was good, so a restored
            // device whose probe later failed stays not answering.
            answering_.store(failedInARow_ == 0, std::memory_order_release);
            return Change::Restored;
        }
        if (passFailed_) nextProbe_ = now + policy.period;
        return Change::None;
    }
    // A demoteAfter of 0 never demotes; with 3, the third failed exchange in a row demotes the
    // device at that pass's end.
    if (policy.demoteAfter > 0 && failedInARow_ >= policy.demoteAfter) {
        demoted_.store(true, std::memory_order_release);
        answering_.store(false, std::memory_order_release);
        nextProbe_ = now + policy.period;
        return Change::Demoted;
    }
    return Change::None;
}
