// "Time-critical" priority for the port threads, best effort: real-time
// round-robin scheduling where the process may use it (root, CAP_SYS_NICE,
// or an RLIMIT_RTPRIO of at least the priority asked for, as the service
// unit's LimitRTPRIO= gives), otherwise the thread keeps its normal
// priority. Never an error; the caller may say that it was refused.
#pragma once

#include <system_error>
#include <thread>
#include <utility>

namespace serial {

// [any] 0 when the thread now runs with real-time priority, else the
// error number of the refusal (EPERM without the right to it).
int MakeTimeCritical(std::thread &t);

// [ui] Runs fn on a new thread stored in t, time-critical where permitted;
// *refused (when given) gets MakeTimeCritical's answer. False when no
// thread could be created.
template <typename Fn> bool StartTimeCritical(std::thread &t, Fn &&fn, int *refused = nullptr) {
    try {
        t = std::thread(std::forward<Fn>(fn));
    } catch (const std::system_error &) {
        return false;
    }
    const int err = MakeTimeCritical(t);
    if (refused) *refused = err;
    return true;
}

// [ui] Waits for t if it runs. False when it could not be joined.
bool JoinThread(std::thread &t);

}  // namespace serial
