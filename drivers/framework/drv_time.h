// Wall-clock time as a FILETIME, the time-stamp form of the driver contract.
#pragma once

#include "oletypes.h"

namespace drv {

// [any] The current time with millisecond resolution, in local time when
// `local` is set and in UTC otherwise.
FILETIME NowFileTime(bool local);

// [any] 100 ns intervals since 1601-01-01 as one 64-bit number.
inline uint64_t FileTimeTicks(FILETIME ft)
{
    return (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

} // namespace drv
