// "Time-critical" priority for the port threads, best effort: real-time
// round-robin scheduling where the process may use it, otherwise the thread
// keeps its normal priority. Never an error.
#pragma once

#include <system_error>
#include <thread>
#include <utility>

namespace serial {

// [any] True when the thread now runs with real-time priority.
bool MakeTimeCritical(std::thread &t);

// [ui] Runs fn on a new thread stored in t, time-critical where permitted.
// False when no thread could be created.
template <typename Fn> bool StartTimeCritical(std::thread &t, Fn &&fn) {
    try {
        t = std::thread(std::forward<Fn>(fn));
    } catch (const std::system_error &) {
        return false;
    }
    MakeTimeCritical(t);
    return true;
}

// [ui] Waits for t if it runs. False when it could not be joined.
bool JoinThread(std::thread &t);

}  // namespace serial
