// The test's own clock in FILETIME ticks (100 ns since 1601-01-01).
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>

// Now in UTC, truncated to the millisecond as the drivers stamp.
inline uint64_t NowUtcTicksMs() {
    using namespace std::chrono;
    const auto ms = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    return static_cast<uint64_t>(ms + 11644473600000LL) * 10000u;
}

// Local time minus UTC, in ticks.
inline int64_t LocalOffsetTicks() {
    const time_t now = time(nullptr);
    tm parts{};
    localtime_r(&now, &parts);
    return static_cast<int64_t>(parts.tm_gmtoff) * 10000000LL;
}
