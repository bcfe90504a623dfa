// Platform layer: VARIANT and BSTR handling, FILETIME conversions, events.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "filetime.h"
#include "sync.h"
#include "variant.h"

namespace {

// Sets the type and all eight value bytes at once through ullVal, for cases where only the bit
// pattern matters.
VARIANT make(VARTYPE vt, uint64_t bits) {
    VARIANT v{};
    v.vt = vt;
    v.ullVal = bits;
    return v;
}

// Copies just sizeof value bytes into the value area; the rest stay zero from v{}, so a narrow
// value never sits beside leftover bytes.
template <typename T> VARIANT makeOf(VARTYPE vt, T value) {
    VARIANT v{};
    v.vt = vt;
    std::memcpy(v.bytes, &value, sizeof value);
    return v;
}

TEST(Variant, ChangeTypeToStringForEveryListedType) {
    // VT_DATE counts days, so the .5 in 45000.5 is noon; a double is written with at most 15
    // significant digits, which gives 0.333333333333333 for 1/3 and the exponent form for 1e20.
    const std::pair<VARIANT, const char *> cases[] = {
        {makeOf<int16_t>(VT_I2, -1234), "-1234"},
        {makeOf<int32_t>(VT_I4, -70000), "-70000"},
        {makeOf<float>(VT_R4, 0.1f), "0.1"},
        {makeOf<double>(VT_R8, 1.0 / 3), "0.333333333333333"},
        {makeOf<double>(VT_R8, 1e20), "1E+20"},
        {makeOf<double>(VT_DATE, 45000.5), "2023-03-15 12:00:00"},
        {makeOf<int16_t>(VT_BOOL, 1), "1"},
        {makeOf<int8_t>(VT_I1, -5), "-5"},
        {makeOf<uint8_t>(VT_UI1, 250), "250"},
        {makeOf<uint32_t>(VT_UI2, 65535), "65535"},
        {makeOf<uint32_t>(VT_UI4, 4000000000u), "4000000000"},
        {makeOf<int64_t>(VT_I8, -9000000000LL), "-9000000000"},
        {makeOf<uint64_t>(VT_UI8, 18000000000000000000ULL), "18000000000000000000"},
        {makeOf<int32_t>(VT_INT, 7), "7"},
        {makeOf<uint32_t>(VT_UINT, 8), "8"},
        {make(VT_EMPTY, 0), ""},
    };
    for (const auto &[src, text] : cases) {
        VARIANT dst;
        // dst starts empty through VariantInit, and VariantClear afterwards frees the BSTR the
        // conversion allocated.
        VariantInit(&dst);
        ASSERT_EQ(VariantChangeTypeToString(&dst, &src), S_OK) << src.vt;
        EXPECT_EQ(dst.vt, VT_BSTR);
        EXPECT_EQ(BstrToUtf8(dst.bstrVal), text) << src.vt;
        VariantClear(&dst);
    }
    // Types without a text form, and a type number outside the list, give DISP_E_TYPEMISMATCH and
    // leave dst VT_EMPTY.
    for (VARTYPE bad : std::initializer_list<VARTYPE>{VT_NULL, VT_CY, VT_ERROR, 99}) {
        VARIANT src = make(bad, 1), dst;
        VariantInit(&dst);
        EXPECT_EQ(VariantChangeTypeToString(&dst, &src), DISP_E_TYPEMISMATCH) << bad;
        EXPECT_EQ(dst.vt, VT_EMPTY);
    }
}

TEST(Variant, StringsAreCopiedDeeplyAndConvertedInPlace) {
    VARIANT a{};
    a.vt = VT_BSTR;
    a.bstrVal = SysAllocStringUtf8("Давление, кПа");
    VARIANT b;
    VariantInit(&b);
    ASSERT_EQ(VariantCopy(&b, &a), S_OK);
    // Different pointers show VariantCopy made its own BSTR, so clearing a leaves b intact.
    EXPECT_NE(a.bstrVal, b.bstrVal);
    VariantClear(&a);
    EXPECT_EQ(BstrToUtf8(b.bstrVal), "Давление, кПа");
    // Length is counted in UTF-16 units: 8 letters, a comma and a space, then 3 letters make 13.
    EXPECT_EQ(SysStringLen(b.bstrVal), 13u);

    // Converting a value into itself replaces it without a leak or a dangling string.
    ASSERT_EQ(VariantChangeTypeToString(&b, &b), S_OK);
    EXPECT_EQ(BstrToUtf8(b.bstrVal), "Давление, кПа");
    // The same check for a number: source and destination are one VARIANT, and the result must
    // still be the text of 2.5.
    VARIANT n = makeOf<double>(VT_R8, 2.5);
    ASSERT_EQ(VariantChangeTypeToString(&n, &n), S_OK);
    EXPECT_EQ(BstrToUtf8(n.bstrVal), "2.5");
    VariantClear(&n);
    VariantClear(&b);
}

TEST(Variant, Utf8Utf16RoundTripAndBadInput) {
    const std::string text = "Прибор Vega \xF0\x9F\x94\xA5";  // with a character outside the BMP
    const std::u16string w = Utf8ToUtf16(text);
    // The first twelve characters take one unit each and the last one takes a surrogate pair, so
    // 12 + 2 = 14.
    EXPECT_EQ(w.size(), 14u);
    EXPECT_EQ(Utf16ToUtf8(w), text);
    // Bad input turns into U+FFFD rather than failing; here each byte of the overlong form gets
    // its own replacement.
    EXPECT_EQ(Utf8ToUtf16("\xC0\xAF"), (std::u16string{0xFFFD, 0xFFFD}));    // overlong form
    EXPECT_EQ(Utf8ToUtf16("ab\xD0"), (std::u16string{u'a', u'b', 0xFFFD}));  // cut short
    EXPECT_EQ(Utf16ToUtf8(std::u16string{0xD800}), "\xEF\xBF\xBD");          // lone surrogate
}

TEST(FileTime, CalendarConversionsAgreeWithKnownInstants) {
    struct Case {
        uint64_t ticks;
        SYSTEMTIME st;
    } cases[] = {
        {0, {1601, 1, 1, 1, 0, 0, 0, 0}},                                          // a Monday
        {kFileTimeUnixEpoch, {1970, 1, 4, 1, 0, 0, 0, 0}},                         // a Thursday
        {133790000000000000ULL + 1230000ULL, {2024, 12, 3, 18, 12, 53, 20, 123}},  // a Wednesday
    };
    for (const auto &c : cases) {
        SYSTEMTIME st{};
        // Ticks are 100 ns units; the third case adds 1230000 ticks, which is 123 ms.
        ASSERT_TRUE(FileTimeToSystemTime(U64ToFileTime(c.ticks), st));
        EXPECT_EQ(st.wYear, c.st.wYear);
        EXPECT_EQ(st.wMonth, c.st.wMonth);
        EXPECT_EQ(st.wDay, c.st.wDay);
        // wDayOfWeek counts from Sunday as 0, so 1 is Monday and 4 is Thursday.
        EXPECT_EQ(st.wDayOfWeek, c.st.wDayOfWeek);
        EXPECT_EQ(st.wHour, c.st.wHour);
        EXPECT_EQ(st.wMinute, c.st.wMinute);
        EXPECT_EQ(st.wSecond, c.st.wSecond);
        EXPECT_EQ(st.wMilliseconds, c.st.wMilliseconds);
        FILETIME back{};
        ASSERT_TRUE(SystemTimeToFileTime(st, back));
        // SYSTEMTIME holds only milliseconds, so the round trip drops any ticks below 10000; these
        // cases have none.
        EXPECT_EQ(FileTimeToU64(back), c.ticks - c.ticks % 10000);
    }
    // Fields run year, month, day of week, day: 29 February 2023 does not exist, so the conversion
    // fails.
    SYSTEMTIME bad{2023, 2, 0, 29, 0, 0, 0, 0};
    FILETIME ft{};
    EXPECT_FALSE(SystemTimeToFileTime(bad, ft));
}

TEST(FileTime, StampsHaveMillisecondResolutionAndLocalDiffersByTheZoneOffset) {
    const FILETIME s = NowAsStamp(false);
    // A stamp drops the sub-millisecond ticks, so it is a multiple of 10000.
    EXPECT_EQ(FileTimeToU64(s) % 10000, 0u);
    const int64_t diff =
        static_cast<int64_t>(FileTimeToU64(NowLocal())) - static_cast<int64_t>(FileTimeToU64(NowUtc()));
    time_t now = time(nullptr);
    struct tm lt {};
    localtime_r(&now, &lt);
    // diff in ticks divided by 1e7 is seconds; it must match the zone offset from localtime_r
    // within 2 s, since the clock moves between the two reads.
    EXPECT_NEAR(static_cast<double>(diff) / 1e7, static_cast<double>(lt.tm_gmtoff), 2.0);
}

TEST(FileTime, TimeTextIsDayMonthYearAndTheTimeWithMillisecondsWithoutLeadingZeros) {
    struct Case {
        SYSTEMTIME st;
        const char *text;
    };
    // Milliseconds are written without padding, 45 as 45 and 0 as 0, while every other part keeps
    // two digits.
    const Case cases[] = {
        {{2026, 3, 0, 5, 14, 7, 9, 45}, "05.03.2026 14:07:09:45"},
        {{2026, 12, 0, 13, 0, 0, 0, 0}, "13.12.2026 00:00:00:0"},
        {{1999, 1, 0, 31, 23, 59, 59, 999}, "31.01.1999 23:59:59:999"},
    };
    for (const Case &c : cases) {
        FILETIME ft{};
        ASSERT_TRUE(SystemTimeToFileTime(c.st, ft));
        EXPECT_EQ(TimeText(ft), c.text);
    }
}

TEST(Events, ManualResetStaysSetForEveryWaiterUntilReset) {
    ManualResetEvent e;
    // Before set, a 1 ms wait times out and returns false.
    EXPECT_FALSE(e.wait(std::chrono::milliseconds(1)));
    std::thread t([&] { e.set(); });
    EXPECT_TRUE(e.wait(std::chrono::seconds(10)));
    // A manual-reset event stays set after the first wait, so even a zero-length wait succeeds
    // until reset.
    EXPECT_TRUE(e.wait(std::chrono::milliseconds(0)));
    t.join();
    e.reset();
    EXPECT_FALSE(e.isSet());
}

}  // namespace
