// The tag table through its exports: placeholder, creation limits, name
// matching, updates and their result codes, reads, clearing, the value
// comparison rule, string ownership.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <thread>

#include "opcgate.h"
#include "tag_table.h"
#include "test_support.h"
#include "variant.h"

using namespace opcgate_test;

namespace {

std::u16string Numbered(int i) {
    std::string digits = std::to_string(i);
    return u"G.T" + std::u16string(digits.begin(), digits.end());
}

TagRecord Rec(VARTYPE vt) {
    TagRecord r{};
    r.value.vt = vt;
    return r;
}

VARIANT Var(VARTYPE vt) {
    VARIANT v;
    VariantInit(&v);
    v.vt = vt;
    return v;
}

class TagTableTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(Clear(), 5); }
};

}  // namespace

// The first test of the process sees the library as loaded.
TEST(TagTableLoad, FreshLibraryHoldsOnlyThePlaceholderZero) {
    EXPECT_EQ(TagCount(), 1);
    EXPECT_EQ(TagExists(N(u"<zero>")), 1);
    EXPECT_EQ(TagExists(N(u"<service>")), 0);
    TagRecord r{};
    ASSERT_EQ(GetTag(N(u"<zero>"), &r), 0);
    EXPECT_EQ(r.value.vt, VT_EMPTY);
}

TEST_F(TagTableTest, AddResultsAndNameMatching) {
    struct Case {
        const char16_t *name;
        uint32_t type;
        int32_t result;
        int32_t countAfter;
    } cases[] = {
        {u"Grp.Tag", VT_R8, 0, 2},
        {u"Grp.Tag", VT_R8, 1, 2},              // duplicate
        {u"Grp.Tag", VT_I4, 1, 2},              // duplicate of another type
        {u"grp.tag", VT_R8, 0, 3},              // differs in case only: another tag
        {u"Grp.Tag ", VT_R8, 0, 4},             // no trimming
        {u"<service>", VT_I2, 1, 4},            // the placeholder's name is taken
        {u"Тэг.Имя", 0x10000 | VT_BOOL, 0, 5},  // only the low 16 bits are the type
    };
    for (const Case &c : cases) {
        EXPECT_EQ(AddTag(N(c.name), c.type), c.result);
        EXPECT_EQ(TagCount(), c.countAfter);
    }
    TagRecord r{};
    ASSERT_EQ(GetTag(N(u"Тэг.Имя"), &r), 0);
    EXPECT_EQ(r.value.vt, VT_BOOL);
}

TEST_F(TagTableTest, TenThousandTagsFitTheNextIsRefusedWithThree) {
    for (int i = 1; i <= 10000; ++i) ASSERT_EQ(AddTag(N(Numbered(i).c_str()), VT_I4), 0) << i;
    EXPECT_EQ(TagCount(), 10001);
    EXPECT_EQ(AddTag(N(u"G.one-too-many"), VT_I4), 3);
    EXPECT_EQ(AddTag(N(Numbered(5).c_str()), VT_I4), 3) << "full is tested before duplicate";
    EXPECT_EQ(TagCount(), 10001);
    EXPECT_EQ(TagExists(N(Numbered(10000).c_str())), 1);
    EXPECT_EQ(TagExists(N(u"G.one-too-many")), 0);
}

TEST_F(TagTableTest, UpdateResultsAndWhatIsStored) {
    ASSERT_EQ(AddTag(N(u"R8"), VT_R8), 0);
    ASSERT_EQ(AddTag(N(u"I2"), VT_I2), 0);

    TagRecord r = Rec(VT_R8);
    r.value.dblVal = 1.25;
    r.timestamp = {0x11223344, 0x01D9AABB};
    r.error = 0x12345678;
    r.quality = 192;
    r.reserved = 0xBEEF;
    r.tagId = 999;    // ignored on input
    r.padding = 777;  // ignored on input
    EXPECT_EQ(UpdateTag(N(u"R8"), r), 0);
    TagRecord got{};
    ASSERT_EQ(GetTag(N(u"R8"), &got), 0);
    EXPECT_EQ(got.value.dblVal, 1.25);
    EXPECT_EQ(got.timestamp.dwLowDateTime, 0x11223344u);
    EXPECT_EQ(got.timestamp.dwHighDateTime, 0x01D9AABBu);
    EXPECT_EQ(got.error, 0x12345678);
    EXPECT_EQ(got.quality, 192);
    EXPECT_EQ(got.reserved, 0xBEEF);
    EXPECT_EQ(got.tagId, 0u) << "not registered with a service";
    EXPECT_EQ(got.padding, 0u);

    struct Case {
        const char16_t *name;
        VARTYPE vt;
        double r8;
        int32_t result;
        double storedAfter;
    } cases[] = {
        {u"R8", VT_I4, 0, 2, 1.25},                                        // type mismatch: nothing stored
        {u"missing", VT_R8, 5, 4, 1.25},                                   // absent name
        {u"r8", VT_R8, 5, 4, 1.25},                                        // names are case-sensitive
        {u"R8", VT_R8, std::numeric_limits<double>::quiet_NaN(), 4, NAN},  // NaN stored, reported 4
        {u"R8", VT_R8, -0.5, 0, -0.5},
    };
    for (const Case &c : cases) {
        TagRecord u = Rec(c.vt);
        u.value.dblVal = c.r8;
        LopcAdaptor::Table().TakeChanged();
        EXPECT_EQ(UpdateTag(N(c.name), u), c.result);
        EXPECT_TRUE(LopcAdaptor::Table().TakeChanged()) << "every update sets the changed flag, refused ones too";
        VARIANT v = Var(VT_EMPTY);
        ASSERT_EQ(GetTagValue(N(u"R8"), &v), 0);
        EXPECT_EQ(v.vt, VT_R8);
        if (std::isnan(c.storedAfter))
            EXPECT_TRUE(std::isnan(v.dblVal));
        else
            EXPECT_EQ(v.dblVal, c.storedAfter);
    }
}

TEST_F(TagTableTest, ReadsOfAbsentNamesLeaveTheCallersDataAlone) {
    VARIANT v = Var(VT_I4);
    v.lVal = 4242;
    EXPECT_EQ(GetTagValue(N(u"nope"), &v), 1);
    EXPECT_EQ(v.vt, VT_I4);
    EXPECT_EQ(v.lVal, 4242);
    TagRecord r{};
    r.quality = 77;
    EXPECT_EQ(GetTag(N(u"nope"), &r), 1);
    EXPECT_EQ(r.quality, 77);
    EXPECT_EQ(TagExists(N(u"nope")), 0);
}

TEST_F(TagTableTest, ClearEmptiesAndRenamesThePlaceholder) {
    ASSERT_EQ(AddTag(N(u"A"), VT_I4), 0);
    ASSERT_EQ(AddTag(N(u"B"), VT_BOOL), 0);
    TagRecord r = Rec(VT_I4);
    r.value.lVal = 9;
    r.quality = 192;
    ASSERT_EQ(UpdateTag(N(u"A"), r), 0);

    EXPECT_EQ(Clear(), 5);
    EXPECT_EQ(TagCount(), 1);
    EXPECT_EQ(TagExists(N(u"<service>")), 1);
    EXPECT_EQ(TagExists(N(u"<zero>")), 0);
    EXPECT_EQ(TagExists(N(u"A")), 0);
    EXPECT_EQ(TagExists(N(u"B")), 0);

    // A former name comes back as a new tag that inherits nothing.
    ASSERT_EQ(AddTag(N(u"B"), VT_R8), 0);
    TagRecord got{};
    ASSERT_EQ(GetTag(N(u"B"), &got), 0);
    EXPECT_EQ(got.value.vt, VT_R8);
    EXPECT_EQ(got.value.dblVal, 0.0);
    EXPECT_EQ(got.quality, 0) << "no quality left over from the tag that held the slot";
    EXPECT_EQ(got.timestamp.dwLowDateTime, 0u);
}

TEST(CmpSimpleVar, Pairs) {
    struct Case {
        VARTYPE ta;
        uint64_t a;
        VARTYPE tb;
        uint64_t b;
        int32_t result;
    } cases[] = {
        {VT_I4, 1, VT_I4, 2, 1},  // other types: equal type codes suffice
        {VT_I2, 5, VT_I2, 6, 0},          {VT_I2, 5, VT_I2, 5, 1},
        {VT_I2, 0x10005, VT_I2, 5, 1},     // only the 16 bits count
        {VT_BOOL, 0xFFFF, VT_BOOL, 1, 0},  // 16-bit comparison, not truth
        {VT_UI2, 7, VT_UI2, 7, 1},        {VT_EMPTY, 0, VT_EMPTY, 0, 1},
        {VT_I2, 5, VT_I4, 5, 0},  // different type codes
        {VT_BSTR, 1, VT_BSTR, 2, 1},
    };
    for (const Case &c : cases) {
        VARIANT a = Var(c.ta), b = Var(c.tb);
        a.ullVal = c.a;
        b.ullVal = c.b;
        EXPECT_EQ(CmpSimpleVar(&a, &b), c.result) << c.ta << " " << c.a << " / " << c.tb << " " << c.b;
    }
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct R8 {
        double a, b;
        int32_t result;
    } r8[] = {{1.5, 1.5, 1}, {1.5, 2.5, 0}, {nan, nan, 0}, {nan, 1.0, 0}, {0.0, -0.0, 1}};
    for (const R8 &c : r8) {
        VARIANT a = Var(VT_R8), b = Var(VT_R8);
        a.dblVal = c.a;
        b.dblVal = c.b;
        EXPECT_EQ(CmpSimpleVar(&a, &b), c.result) << c.a << " / " << c.b;
    }
}

TEST_F(TagTableTest, StringsAreOwnedByTheTable) {
    ASSERT_EQ(AddTag(N(u"S"), VT_BSTR), 0);
    TagRecord r = Rec(VT_BSTR);
    r.value.bstrVal = SysAllocStringUtf8("первый");
    ASSERT_EQ(UpdateTag(N(u"S"), r), 0);
    SysFreeString(r.value.bstrVal);  // the caller's string may go at once

    VARIANT a = Var(VT_EMPTY), b = Var(VT_EMPTY);
    ASSERT_EQ(GetTagValue(N(u"S"), &a), 0);
    ASSERT_EQ(GetTagValue(N(u"S"), &b), 0);
    ASSERT_EQ(a.vt, VT_BSTR);
    EXPECT_NE(a.bstrVal, b.bstrVal) << "each reader gets a copy of its own";
    EXPECT_EQ(BstrToUtf8(a.bstrVal), "первый");

    r.value.bstrVal = SysAllocStringUtf8("второй");
    ASSERT_EQ(UpdateTag(N(u"S"), r), 0);  // frees the table's old string
    SysFreeString(r.value.bstrVal);
    EXPECT_EQ(BstrToUtf8(a.bstrVal), "первый") << "a copy handed out stays valid";
    VariantClear(&a);
    VariantClear(&b);

    TagRecord got{};
    ASSERT_EQ(GetTag(N(u"S"), &got), 0);
    EXPECT_EQ(BstrToUtf8(got.value.bstrVal), "второй");
    VariantClear(&got.value);

    VARIANT prior = Var(VT_BSTR);
    prior.bstrVal = SysAllocStringUtf8("caller's old value");
    ASSERT_EQ(GetTagValue(N(u"S"), &prior), 0) << "the caller's VARIANT is cleared first (no leak under ASan)";
    EXPECT_EQ(BstrToUtf8(prior.bstrVal), "второй");
    VariantClear(&prior);
    EXPECT_EQ(Clear(), 5);
}

TEST_F(TagTableTest, ConcurrentUpdatesAndReadsOfStringsStayConsistent) {
    ASSERT_EQ(AddTag(N(u"S"), VT_BSTR), 0);
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (int i = 0; i < 20000; ++i) {
            TagRecord r = Rec(VT_BSTR);
            r.value.bstrVal = SysAllocStringUtf8(i % 2 ? "odd-odd-odd" : "even");
            UpdateTag(N(u"S"), r);
            SysFreeString(r.value.bstrVal);
        }
        stop = true;
    });
    int reads = 0;
    // At least one read, however quickly the writer gets through.
    do {
        VARIANT v = Var(VT_EMPTY);
        ASSERT_EQ(GetTagValue(N(u"S"), &v), 0);
        if (v.vt == VT_BSTR && v.bstrVal) {
            std::string s = BstrToUtf8(v.bstrVal);
            ASSERT_TRUE(s == "odd-odd-odd" || s == "even") << s;
        }
        VariantClear(&v);
        ++reads;
    } while (!stop);
    writer.join();
    EXPECT_GT(reads, 0);
}
