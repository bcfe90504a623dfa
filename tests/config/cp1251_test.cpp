// windows-1251 <-> UTF-8 for the configuration file's texts.
#include <gtest/gtest.h>

#include "cp1251.h"

namespace {

TEST(Cp1251, EveryByteReadsBackAsItself) {
    // A file may hold any byte but NUL in a name; a load followed by a save
    // must give the same bytes, the unassigned 0x98 included.
    std::string all;
    for (int b = 1; b < 256; ++b) all += static_cast<char>(b);
    const std::string utf8 = Cp1251ToUtf8(all);
    std::string back;
    ASSERT_TRUE(Utf8ToCp1251(utf8, back));
    EXPECT_EQ(back, all);
}

TEST(Cp1251, KnownCharacters) {
    const struct {
        const char *utf8;
        const char *cp1251;
    } cases[] = {
        {"Zem_OPS.cfg", "Zem_OPS.cfg"},
        {"АБВЯ абвя", "\xC0\xC1\xC2\xDF \xE0\xE1\xE2\xFF"},
        {"Ёё", "\xA8\xB8"},
        {"№ € — «»", "\xB9 \x88 \x97 \xAB\xBB"},
        {"Ўў Її Єє Ґґ", "\xA1\xA2 \xAF\xBF \xAA\xBA \xA5\xB4"},
        {"\xC2\x98", "\x98"},  // the unassigned byte, carried as U+0098
    };
    for (const auto &c : cases) {
        std::string out;
        EXPECT_TRUE(Utf8ToCp1251(c.utf8, out)) << c.utf8;
        EXPECT_EQ(out, c.cp1251) << c.utf8;
        EXPECT_EQ(Cp1251ToUtf8(c.cp1251), c.utf8);
    }
}

TEST(Cp1251, TextsWithoutAWindows1251FormAreRefused) {
    const char *cases[] = {
        "café",               // é: Latin-1, not in the Cyrillic code page
        "Насос 中",           // CJK
        "датчик 🌡",  // outside the BMP
        "ok\xC2",             // cut in the middle of a sequence
        "\xD0",               // a lead byte alone
        "bad \xA0 byte",      // a continuation byte alone
        "\xC0\xAF",           // an overlong '/'
        "\xED\xA0\x80",       // a surrogate
        "\xC2\x99",           // U+0099: only U+0098 stands for an unassigned byte
    };
    for (const char *c : cases) {
        std::string out;
        EXPECT_FALSE(Utf8ToCp1251(c, out)) << c;
    }
}

}  // namespace
