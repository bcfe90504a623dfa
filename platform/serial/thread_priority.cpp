#include "thread_priority.h"

#include <pthread.h>
#include <sched.h>

#include <cerrno>

namespace serial {

int MakeTimeCritical(std::thread &t) {
    // Round-robin rather than FIFO: threads of equal priority (the three
    // threads of every port) share the processor among themselves. A middle
    // priority leaves room above for the system's own real-time threads.
    const int lo = sched_get_priority_min(SCHED_RR);
    const int hi = sched_get_priority_max(SCHED_RR);
    if (lo < 0 || hi < lo) return EINVAL;
    sched_param p{};
    p.sched_priority = lo + (hi - lo) / 2;
    return pthread_setschedparam(t.native_handle(), SCHED_RR, &p);
}

bool JoinThread(std::thread &t) {
    if (!t.joinable()) return true;
    try {
        t.join();
    } catch (const std::system_error &) {
        return false;
    }
    return true;
}

}  // namespace serial
