// "Time-critical" priority for the port threads, best effort: real-time
// round-robin scheduling where the process may use it, otherwise the thread
// keeps its normal priority. Never an error.
#pragma once

#include <thread>

namespace serial {

// [any] True when the thread now runs with real-time priority.
bool MakeTimeCritical(std::thread &t);

}  // namespace serial
