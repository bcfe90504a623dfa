// FILETIME: the current time in UTC and local time, calendar conversion and
// the display form used by the views.
#pragma once

#include <cstdint>
#include <string>

#include "oletypes.h"

// Calendar fields of a FILETIME, as the original platform's SYSTEMTIME.
struct SYSTEMTIME {
    uint16_t wYear;
    uint16_t wMonth;      // 1..12
    uint16_t wDayOfWeek;  // 0 = Sunday
    uint16_t wDay;
    uint16_t wHour;
    uint16_t wMinute;
    uint16_t wSecond;
    uint16_t wMilliseconds;
};

// 100 ns ticks between 1601-01-01 and 1970-01-01.
constexpr uint64_t kFileTimeUnixEpoch = 116444736000000000ULL;

inline uint64_t FileTimeToU64(const FILETIME &ft) {
    return (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}
inline FILETIME U64ToFileTime(uint64_t v) { return FILETIME{static_cast<uint32_t>(v), static_cast<uint32_t>(v >> 32)}; }

FILETIME NowUtc();    // [any] full 100 ns resolution
FILETIME NowLocal();  // [any] wall-clock time of the machine's time zone, as a FILETIME

// A local FILETIME taken back to UTC by the machine's time zone as it was at
// that moment (OPC UA time stamps are UTC by definition).
FILETIME LocalToUtc(const FILETIME &local);  // [any]

// Milliseconds resolution, as the drivers stamp their tags: current time read
// as a SYSTEMTIME and converted back.
FILETIME NowAsStamp(bool localTime);  // [any]

bool FileTimeToSystemTime(const FILETIME &ft, SYSTEMTIME &st);  // [any] false before 1601 or past 30827
bool SystemTimeToFileTime(const SYSTEMTIME &st, FILETIME &ft);  // [any] false for fields out of range

// The views' time text: the date as dd.mm.yyyy, a blank, the time in 24-hour
// form, a colon and the milliseconds in decimal without leading zeros
// ("05.03.2026 14:07:09:45"), the same under every locale.
// No time-zone conversion: the fields of the FILETIME are shown as they are.
std::string TimeText(const FILETIME &ft);  // [any]
