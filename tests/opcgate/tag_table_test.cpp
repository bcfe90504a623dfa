// The tag table through its exports: placeholder, creation limits, name
// matching, updates and their result codes, reads, clearing, the value
// comparison rule, string ownership; access by slot against access by name,
// and stale slots; client writes, the host's check of them and their taking.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <utility>

#include "opcgate.h"
#include "opcgate_index.h"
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

// The same cases by name and by slot, each on a twin tag of its own: the
// slot path stores and answers exactly as the name path does.
TEST_F(TagTableTest, UpdatesBySlotStoreAndAnswerAsUpdatesByName) {
    ASSERT_EQ(AddTag(N(u"ByName"), VT_R8), 0);
    ASSERT_EQ(AddTag(N(u"BySlot"), VT_R8), 0);
    TagSlot slot{};
    ASSERT_EQ(FindTag(N(u"BySlot"), &slot), 0);
    EXPECT_EQ(slot.index, 2);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        VARTYPE vt;
        double r8;
        uint16_t quality;
        int32_t result;
    } cases[] = {
        {VT_R8, 1.25, 192, 0},
        {VT_I4, 7, 0, 2},    // type mismatch: nothing stored
        {VT_R8, nan, 0, 4},  // stored, reported 4
        {VT_R8, -0.5, 192, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.r8);
        TagRecord r = Rec(c.vt);
        r.value.dblVal = c.r8;
        r.quality = c.quality;
        r.timestamp = {0x1234, 0x01D9};
        LopcAdaptor::Table().TakeChanged();
        EXPECT_EQ(UpdateTag(N(u"ByName"), r), c.result);
        EXPECT_EQ(UpdateTagAt(slot, &r), c.result);
        EXPECT_TRUE(LopcAdaptor::Table().TakeChanged());
        TagRecord a{}, b{};
        ASSERT_EQ(GetTag(N(u"ByName"), &a), 0);
        ASSERT_EQ(GetTag(N(u"BySlot"), &b), 0);
        EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0) << "the two records differ";
        VARIANT v = Var(VT_EMPTY);
        ASSERT_EQ(GetTagValueAt(slot, &v), 0);
        EXPECT_EQ(v.vt, VT_R8);
        EXPECT_EQ(std::memcmp(&v, &b.value, sizeof v), 0);
    }
    EXPECT_EQ(UpdateTagAt(slot, nullptr), 5);
    EXPECT_EQ(GetTagValueAt(slot, nullptr), 1);
    EXPECT_EQ(FindTag(N(u"BySlot"), nullptr), 5);
}

TEST_F(TagTableTest, SlotStringsAreCopiesBothWays) {
    ASSERT_EQ(AddTag(N(u"S"), VT_BSTR), 0);
    TagSlot slot{};
    ASSERT_EQ(FindTag(N(u"S"), &slot), 0);
    TagRecord r = Rec(VT_BSTR);
    r.value.bstrVal = SysAllocStringUtf8("первый");
    ASSERT_EQ(UpdateTagAt(slot, &r), 0);
    SysFreeString(r.value.bstrVal);  // the caller's string may go at once

    VARIANT prior = Var(VT_BSTR);
    prior.bstrVal = SysAllocStringUtf8("caller's old value");
    ASSERT_EQ(GetTagValueAt(slot, &prior), 0) << "the caller's VARIANT is cleared first (no leak under ASan)";
    VARIANT again = Var(VT_EMPTY);
    ASSERT_EQ(GetTagValueAt(slot, &again), 0);
    EXPECT_NE(prior.bstrVal, again.bstrVal) << "each reader gets a copy of its own";
    r.value.bstrVal = SysAllocStringUtf8("второй");
    ASSERT_EQ(UpdateTagAt(slot, &r), 0);  // frees the table's old string
    SysFreeString(r.value.bstrVal);
    EXPECT_EQ(BstrToUtf8(prior.bstrVal), "первый") << "a copy handed out stays valid";
    VariantClear(&prior);
    VariantClear(&again);
}

// A slot holds while tags are added; out of range, from a layout the table
// has not reached, or from before a Clear, it is refused with 6 and nothing
// is read or stored, even when its index names a tag again.
TEST_F(TagTableTest, StaleAndOutOfRangeSlotsAreRefusedWithSix) {
    ASSERT_EQ(AddTag(N(u"A"), VT_I4), 0);
    TagSlot a{};
    ASSERT_EQ(FindTag(N(u"A"), &a), 0);
    TagSlot missing{};
    ASSERT_EQ(FindTag(N(u"missing"), &missing), 1);
    EXPECT_EQ(missing.index, -1);
    EXPECT_EQ(missing.layout, TagTableLayout());

    const uint64_t before = TagTableLayout();
    ASSERT_EQ(AddTag(N(u"B"), VT_I4), 0);
    EXPECT_NE(TagTableLayout(), before) << "an added tag changes the layout";
    const uint64_t afterAdd = TagTableLayout();
    EXPECT_EQ(AddTag(N(u"B"), VT_I4), 1);
    TagRecord r = Rec(VT_I4);
    r.value.lVal = 5;
    ASSERT_EQ(UpdateTagAt(a, &r), 0) << "a slot holds while tags are added";
    EXPECT_EQ(TagTableLayout(), afterAdd) << "a refused add and an update leave it as it is";

    const uint64_t now = TagTableLayout();
    struct Bad {
        const char *what;
        TagSlot slot;
    } bad[] = {
        {"absent name", missing},
        {"index -1", {now, -1, 0}},
        {"index == count", {now, TagCount(), 0}},
        {"index == capacity", {now, LopcAdaptor::kTableCapacity, 0}},
        {"index INT32_MAX", {now, std::numeric_limits<int32_t>::max(), 0}},
        {"a layout not reached", {now + 1, 1, 0}},
        {"zeroed", {0, 0, 0}},
    };
    TagRecord w = Rec(VT_I4);
    w.value.lVal = 99;
    for (const Bad &b : bad) {
        SCOPED_TRACE(b.what);
        EXPECT_EQ(UpdateTagAt(b.slot, &w), OPCGATE_STALE_SLOT);
        VARIANT v = Var(VT_I4);
        v.lVal = 4242;
        EXPECT_EQ(GetTagValueAt(b.slot, &v), OPCGATE_STALE_SLOT);
        EXPECT_EQ(v.lVal, 4242) << "the caller's value is left alone";
    }
    VARIANT v = Var(VT_EMPTY);
    ASSERT_EQ(GetTagValue(N(u"A"), &v), 0);
    EXPECT_EQ(v.lVal, 5) << "nothing was stored through a bad slot";

    EXPECT_EQ(Clear(), 5);
    EXPECT_GT(TagTableLayout(), now);
    ASSERT_EQ(AddTag(N(u"Other"), VT_I4), 0);
    ASSERT_EQ(AddTag(N(u"A"), VT_I4), 0);  // back, at another index
    EXPECT_EQ(UpdateTagAt(a, &w), OPCGATE_STALE_SLOT) << "its index names a tag again, of the same type";
    EXPECT_EQ(GetTagValueAt(a, &v), OPCGATE_STALE_SLOT);
    TagRecord other{};
    ASSERT_EQ(GetTag(N(u"Other"), &other), 0);
    EXPECT_EQ(other.value.lVal, 0);
    TagSlot again{};
    ASSERT_EQ(FindTag(N(u"A"), &again), 0);
    EXPECT_EQ(again.index, 2);
    EXPECT_EQ(UpdateTagAt(again, &w), 0);
}

// Clears and additions against updates and reads by slot on another thread:
// every call answers 0 or 6, and no update through a slot of an earlier
// table lands in the rebuilt one. The writer stores the layout its slot was
// found at, so a value in the new tag is either none or the new layout.
TEST_F(TagTableTest, SlotsRaceClearsSafely) {
    std::atomic<bool> stop{false};
    std::atomic<int> odd{0};
    ASSERT_EQ(AddTag(N(u"T"), VT_I4), 0);
    TagSlot first{};
    ASSERT_EQ(FindTag(N(u"T"), &first), 0);
    std::thread writer([&] {
        TagSlot slot = first;
        while (!stop) {
            TagRecord r = Rec(VT_I4);
            r.value.lVal = static_cast<int32_t>(slot.layout);
            const int32_t u = UpdateTagAt(slot, &r);
            VARIANT v = Var(VT_EMPTY);
            const int32_t g = GetTagValueAt(slot, &v);
            if ((u != 0 && u != OPCGATE_STALE_SLOT) || (g != 0 && g != OPCGATE_STALE_SLOT)) ++odd;
            if (u == OPCGATE_STALE_SLOT) FindTag(N(u"T"), &slot);
        }
    });
    for (int round = 0; round < 300; ++round) {
        ASSERT_EQ(Clear(), 5);
        ASSERT_EQ(AddTag(N(u"T"), VT_I4), 0);
        const int32_t layout = static_cast<int32_t>(TagTableLayout());
        std::this_thread::yield();
        TagRecord now{};
        ASSERT_EQ(GetTag(N(u"T"), &now), 0);
        EXPECT_TRUE(now.value.lVal == 0 || now.value.lVal == layout) << now.value.lVal << " in layout " << layout;
    }
    stop = true;
    writer.join();
    EXPECT_EQ(odd.load(), 0);
}

namespace {

// One client write of an I4 tag through the table's write handler: its error.
HRESULT ClientWrite(int entry, int32_t value) {
    loWriteItem item{static_cast<uint32_t>(entry), 0, S_OK};
    VARIANT v = Var(VT_I4);
    v.lVal = value;
    LopcAdaptor::Table().ClientWrite(1, &item, &v, nullptr);
    return item.tpError;
}

// What TakeClientWriteAt answers, with the value taken (or -1).
std::pair<int32_t, int32_t> Take(TagSlot slot) {
    VARIANT v = Var(VT_EMPTY);
    const int32_t r = TakeClientWriteAt(slot, &v);
    return {r, r == 0 ? v.lVal : -1};
}

}  // namespace

// Client writes pass the host's check first; each one that does is taken by
// the host once, whatever updates the tag gets meanwhile, and the latest one
// when several came before the host took them; a write of the same value
// again is another write. A Clear drops what is waiting.
TEST_F(TagTableTest, ClientWritesAreCheckedAndTakenOnce) {
    ASSERT_EQ(AddTag(N(u"W"), VT_I4), 0);
    TagSlot slot{};
    ASSERT_EQ(FindTag(N(u"W"), &slot), 0);
    struct Host {
        int32_t answer = 0;
        int32_t asked = -1;
    } host;
    ASSERT_EQ(SetClientWriteCheck(
                  [](void *arg, int32_t index) {
                      auto *h = static_cast<Host *>(arg);
                      h->asked = index;
                      return h->answer;
                  },
                  &host),
              0);

    host.answer = OPCGATE_NO_COMMUNICATION;
    EXPECT_EQ(ClientWrite(slot.index, 5), loE_NOCOMMUNICATION);
    EXPECT_EQ(host.asked, slot.index) << "the check is asked with the tag's entry";
    host.answer = 5;
    EXPECT_EQ(ClientWrite(slot.index, 5), E_FAIL) << "any other refusal is a failure";
    VARIANT v = Var(VT_EMPTY);
    ASSERT_EQ(GetTagValueAt(slot, &v), 0);
    EXPECT_EQ(v.lVal, 0) << "a refused write stores nothing";
    EXPECT_EQ(Take(slot).first, 1) << "and leaves nothing to take";

    host.answer = 0;
    ASSERT_EQ(ClientWrite(slot.index, 7), S_OK);
    ASSERT_EQ(GetTagValueAt(slot, &v), 0);
    EXPECT_EQ(v.lVal, 7);
    TagRecord r = Rec(VT_I4);
    r.value.lVal = 1;
    ASSERT_EQ(UpdateTagAt(slot, &r), 0);  // the host's update before it takes the write
    EXPECT_EQ(Take(slot), std::make_pair(0, 7));
    EXPECT_EQ(Take(slot).first, 1) << "taken once";

    ASSERT_EQ(ClientWrite(slot.index, 8), S_OK);
    ASSERT_EQ(ClientWrite(slot.index, 9), S_OK);
    EXPECT_EQ(Take(slot), std::make_pair(0, 9)) << "the latest of two";
    ASSERT_EQ(ClientWrite(slot.index, 9), S_OK);
    EXPECT_EQ(Take(slot), std::make_pair(0, 9)) << "the same value again is another write";
    EXPECT_EQ(TakeClientWriteAt(slot, nullptr), 1);

    ASSERT_EQ(SetClientWriteCheck(nullptr, nullptr), 0);
    EXPECT_EQ(ClientWrite(slot.index, 3), S_OK) << "without a check every write is taken";
    ASSERT_EQ(Clear(), 5);
    EXPECT_EQ(Take(slot).first, OPCGATE_STALE_SLOT);
    ASSERT_EQ(AddTag(N(u"W"), VT_I4), 0);
    ASSERT_EQ(FindTag(N(u"W"), &slot), 0);
    EXPECT_EQ(Take(slot).first, 1) << "a Clear dropped the write waiting";
}

// A tag created read only takes no client write, whatever the endpoint let
// through: refused as not writable before the host is asked, nothing stored,
// nothing to take. A read-write tag beside it takes its writes; an access
// without reading, or with unknown bits, creates nothing.
TEST_F(TagTableTest, AReadOnlyTagRefusesEveryClientWrite) {
    ASSERT_EQ(AddTagAccess(N(u"In"), VT_I4, OPCGATE_ACCESS_READ), 0);
    ASSERT_EQ(AddTagAccess(N(u"Out"), VT_I4, OPCGATE_ACCESS_READ | OPCGATE_ACCESS_WRITE), 0);
    for (uint32_t bad : {0u, OPCGATE_ACCESS_WRITE, OPCGATE_ACCESS_READ | 4u})
        EXPECT_EQ(AddTagAccess(N(u"Bad"), VT_I4, bad), 5) << bad;
    EXPECT_EQ(TagExists(N(u"Bad")), 0);
    TagSlot in{}, out{};
    ASSERT_EQ(FindTag(N(u"In"), &in), 0);
    ASSERT_EQ(FindTag(N(u"Out"), &out), 0);
    int32_t asked = -1;
    SetClientWriteCheck(
        [](void *arg, int32_t index) {
            *static_cast<int32_t *>(arg) = index;
            return 0;
        },
        &asked);

    EXPECT_EQ(ClientWrite(in.index, 5), loE_NOTWRITABLE);
    EXPECT_EQ(asked, -1) << "the host is not asked";
    VARIANT v = Var(VT_EMPTY);
    ASSERT_EQ(GetTagValueAt(in, &v), 0);
    EXPECT_EQ(v.lVal, 0) << "nothing stored";
    EXPECT_EQ(Take(in).first, 1) << "nothing to take";

    EXPECT_EQ(ClientWrite(out.index, 6), S_OK);
    EXPECT_EQ(asked, out.index);
    EXPECT_EQ(Take(out), std::make_pair(0, 6));
    SetClientWriteCheck(nullptr, nullptr);
}

// The host replaces its check only when no call of it is running: a check
// still reading the host's objects is never cut off by their destruction.
TEST_F(TagTableTest, ReplacingTheCheckWaitsForTheCheckRunning) {
    ASSERT_EQ(AddTag(N(u"W"), VT_I4), 0);
    struct Host {
        std::atomic<bool> inside{false};
        std::atomic<bool> release{false};
    } host;
    SetClientWriteCheck(
        [](void *arg, int32_t) {
            auto *h = static_cast<Host *>(arg);
            h->inside = true;
            while (!h->release) std::this_thread::yield();
            h->inside = false;
            return int32_t{0};
        },
        &host);
    std::thread client([] { ClientWrite(1, 4); });
    while (!host.inside) std::this_thread::yield();
    std::atomic<bool> replaced{false};
    std::thread owner([&] {
        SetClientWriteCheck(nullptr, nullptr);
        replaced = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(replaced) << "replaced while the check ran";
    host.release = true;
    owner.join();
    client.join();
    EXPECT_FALSE(host.inside);
}
