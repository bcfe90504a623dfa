#include "drv_time.h"

#include <ctime>

namespace drv {

namespace {
// Seconds from 1601-01-01 to 1970-01-01.
constexpr int64_t kEpochDelta = 11644473600LL;
constexpr int64_t kTicksPerSecond = 10000000LL;
constexpr int64_t kTicksPerMilli = 10000LL;
} // namespace

FILETIME NowFileTime(bool local)
{
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    int64_t seconds = ts.tv_sec;
    if (local) {
        tm parts{};
        time_t t = ts.tv_sec;
        if (localtime_r(&t, &parts) != nullptr)
            seconds += parts.tm_gmtoff;
    }
    // Whole milliseconds only: the time is taken as calendar fields down to
    // the millisecond and converted from there.
    const int64_t ticks = (seconds + kEpochDelta) * kTicksPerSecond + (ts.tv_nsec / 1000000) * kTicksPerMilli;
    FILETIME ft;
    ft.dwLowDateTime = static_cast<uint32_t>(static_cast<uint64_t>(ticks) & 0xFFFFFFFFu);
    ft.dwHighDateTime = static_cast<uint32_t>(static_cast<uint64_t>(ticks) >> 32);
    return ft;
}

} // namespace drv
