/*
 * Converts between FILETIME ticks (100 ns since 1601) and Unix time or calendar fields. The
 * current time comes from the realtime clock as a timespec, is shifted by the zone's UTC offset
 * for local readings, and becomes ticks past the Unix epoch constant. Calendar conversion goes
 * through day counts since 1970 from the two civil-date helpers, which TimeText then formats.
 * LocalToUtc undoes the local shift with an offset looked up twice.
 */
#include "filetime.h"

#include <cstdio>
#include <ctime>

namespace {

constexpr int64_t kTicksPerSecond = 10000000;

// Days from 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
    // Counts years from March so that the leap day ends one; e.g. 1970-01-01 gives y 1969, era 4,
    // yoe 369, doy 306, doe 135080, and 584388 + 135080 - 719468 = 0.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// The inverse of daysFromCivil: moves day 0 to 0000-03-01, splits into 400-year eras of 146097
// days, and maps the March-based month back to January-based.
void civilFromDays(int64_t z, int64_t &y, unsigned &m, unsigned &d) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp + (mp < 10 ? 3 : -9);
    y += m <= 2;
}

FILETIME fromTimespec(const timespec &ts, int64_t offsetSeconds) {
    // Nanoseconds below one tick are dropped by the division.
    int64_t ticks = (static_cast<int64_t>(ts.tv_sec) + offsetSeconds) * kTicksPerSecond + ts.tv_nsec / 100;
    return U64ToFileTime(static_cast<uint64_t>(ticks) + kFileTimeUnixEpoch);
}

int64_t localOffset(time_t t) {
    struct tm lt {};
    localtime_r(&t, &lt);
    // tm_gmtoff is the offset east of UTC in seconds, summer time included.
    return lt.tm_gmtoff;
}

}  // namespace

FILETIME NowUtc() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return fromTimespec(ts, 0);
}

FILETIME NowLocal() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return fromTimespec(ts, localOffset(ts.tv_sec));
}

FILETIME LocalToUtc(const FILETIME &local) {
    if (FileTimeToU64(local) == 0) return local;  // never stamped
    const int64_t ticks = static_cast<int64_t>(FileTimeToU64(local) - kFileTimeUnixEpoch);
    const int64_t localSec = ticks / kTicksPerSecond;
    // The offset in force at the UTC instant; guessed from the local reading
    // first, then taken again at the instant that guess gives (right across
    // a change of summer time but for the hour that repeats).
    int64_t offset = localOffset(static_cast<time_t>(localSec));
    // E.g. at UTC+3 a local 12:00 first yields 10800, so the second lookup is made at 09:00 UTC.
    offset = localOffset(static_cast<time_t>(localSec - offset));
    return U64ToFileTime(FileTimeToU64(local) - static_cast<uint64_t>(offset * kTicksPerSecond));
}

FILETIME NowAsStamp(bool localTime) {
    FILETIME ft = localTime ? NowLocal() : NowUtc();
    uint64_t v = FileTimeToU64(ft);
    // 10000 ticks are one millisecond, so the remainder below a millisecond is cut off.
    return U64ToFileTime(v - v % 10000);
}

bool FileTimeToSystemTime(const FILETIME &ft, SYSTEMTIME &st) {
    uint64_t ticks = FileTimeToU64(ft);
    // Values with the top bit set would turn negative as int64_t.
    if (ticks >= 0x8000000000000000ULL) return false;
    int64_t unixTicks = static_cast<int64_t>(ticks) - static_cast<int64_t>(kFileTimeUnixEpoch);
    int64_t secs = unixTicks / kTicksPerSecond;
    int64_t rem = unixTicks % kTicksPerSecond;
    // C++ division truncates toward zero; a negative remainder borrows a second to floor it, e.g.
    // -1 tick becomes secs -1, rem 9999999.
    if (rem < 0) {
        rem += kTicksPerSecond;
        --secs;
    }
    int64_t days = secs / 86400;
    int64_t sod = secs % 86400;
    if (sod < 0) {
        sod += 86400;
        --days;
    }
    int64_t y;
    unsigned m, d;
    civilFromDays(days, y, m, d);
    // Years outside the range SystemTimeToFileTime accepts are refused here too.
    if (y < 1601 || y > 30827) return false;
    st.wYear = static_cast<uint16_t>(y);
    st.wMonth = static_cast<uint16_t>(m);
    st.wDay = static_cast<uint16_t>(d);
    // Adding 11 (4 plus 7) keeps a negative remainder, down to -6, within 0..6; day 0 gives 4.
    st.wDayOfWeek = static_cast<uint16_t>(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday
    st.wHour = static_cast<uint16_t>(sod / 3600);
    st.wMinute = static_cast<uint16_t>(sod / 60 % 60);
    st.wSecond = static_cast<uint16_t>(sod % 60);
    st.wMilliseconds = static_cast<uint16_t>(rem / 10000);
    return true;
}

bool SystemTimeToFileTime(const SYSTEMTIME &st, FILETIME &ft) {
    // February allows 29 here; the leap test below refuses it in common years.
    static constexpr unsigned kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (st.wYear < 1601 || st.wYear > 30827 || st.wMonth < 1 || st.wMonth > 12 || st.wDay < 1 ||
        st.wDay > kDays[st.wMonth - 1] || st.wHour > 23 || st.wMinute > 59 || st.wSecond > 59 || st.wMilliseconds > 999)
        return false;
    bool leap = (st.wYear % 4 == 0 && st.wYear % 100 != 0) || st.wYear % 400 == 0;
    if (st.wMonth == 2 && st.wDay == 29 && !leap) return false;
    int64_t days = daysFromCivil(st.wYear, st.wMonth, st.wDay);
    int64_t secs = days * 86400 + st.wHour * 3600 + st.wMinute * 60 + st.wSecond;
    int64_t ticks = secs * kTicksPerSecond + st.wMilliseconds * 10000LL;
    ft = U64ToFileTime(static_cast<uint64_t>(ticks + static_cast<int64_t>(kFileTimeUnixEpoch)));
    return true;
}

std::string TimeText(const FILETIME &ft) {
    SYSTEMTIME st{};
    if (!FileTimeToSystemTime(ft, st)) return {};
    // Day first, as the operator reads a date, whatever the C library's
    // locale is ("%x" gave 12/13/26 under the C locale).
    char out[64];
    // The milliseconds are printed unpadded, so 45 ms shows as ":45".
    std::snprintf(out, sizeof out, "%02u.%02u.%04u %02u:%02u:%02u:%u", st.wDay, st.wMonth, st.wYear, st.wHour,
                  st.wMinute, st.wSecond, st.wMilliseconds);
    return out;
}
