// The publishing pass against data records set by hand: value widths, the
// access rules and write requests, client writes through the endpoint,
// qualities, time stamps, NaN, strings, the update error box asked once, and
// opcgate's table rebuilt under the pass.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <utility>

#include "app_fixture.h"
#include "filetime.h"
#include "variant.h"

namespace {

using namespace apptest;

constexpr uint8_t RO = DRV_ACCESS_READ_ONLY;
constexpr uint8_t RW = DRV_ACCESS_READ_WRITE;

FILETIME Stamp(int seconds) { return U64ToFileTime(kFileTimeUnixEpoch + 17000000000000000ULL + seconds * 10000000ULL); }

// One signal and its tag: the record before live start, what changes in the
// record before the pass under test, and what must be published then.
struct Row {
    const char *name;
    Signal sig;
    VARIANT before;
    std::function<void(sTagData_dll &)> change;
    std::function<void(const TagRecord &published, const sTagData_dll &record)> expect;
};

void Value(sTagData_dll &r, VARIANT v) { r.Value = v; }

class Publish : public ::testing::Test {
protected:
    void SetUp() override { f.UseEndpoint("security = None\nanonymous_write = yes\n"); }

    // Builds one device from the rows, goes live, applies the changes, runs
    // one pass and checks every row.
    void Run(const std::vector<Row> &rows) {
        std::vector<Signal> sigs;
        for (const Row &r : rows) sigs.push_back(r.sig);
        f.AddPort({sigs});
        auto &g = f.AddGroup("P");
        for (size_t i = 0; i < rows.size(); ++i) {
            f.AddTag(g, 0, 0, static_cast<int>(i));
            f.SetRecord(0, 0, static_cast<int>(i), rows[i].before, true, Stamp(0));
        }
        f.core->SelectSystemTime();
        ASSERT_TRUE(f.core->EnterViewMode());
        for (size_t i = 0; i < rows.size(); ++i) {
            f.core->Ports()[0]->WithSignal(0, static_cast<int>(i), [&](sTagData_dll &rec) {
                rec.TimeStamp = Stamp(1);
                if (rows[i].change) rows[i].change(rec);
            });
        }
        f.core->PublishTick();
        for (size_t i = 0; i < rows.size(); ++i) {
            SCOPED_TRACE(rows[i].name);
            TagRecord pub{};
            ASSERT_TRUE(CoreFixture::Published(g.vOPC_Tags[i]->FullName, pub));
            EXPECT_EQ(pub.value.vt, rows[i].sig.vt);
            rows[i].expect(pub, f.Record(0, 0, static_cast<int>(i)));
        }
    }

    CoreFixture f;
};

TEST_F(Publish, ValuesMoveByTheirTypesWidthAndWritesFollowTheAccessRules) {
    const int64_t wide = 0x1122334455667788LL;
    Run({
        {"VT_I1 moves 8 bits",
         {VT_I1, RO},
         Var(VT_I1, 0),
         [&](auto &r) { Value(r, Var(VT_I1, wide)); },
         [](auto &p, auto &) { EXPECT_EQ(p.value.llVal, 0x88); }},
        {"VT_UI1 moves 8 bits",
         {VT_UI1, RO},
         Var(VT_UI1, 0),
         [&](auto &r) { Value(r, Var(VT_UI1, wide)); },
         [](auto &p, auto &) { EXPECT_EQ(p.value.llVal, 0x88); }},
        {"VT_I2 moves 16 bits",
         {VT_I2, RO},
         Var(VT_I2, 0),
         [&](auto &r) { Value(r, Var(VT_I2, wide)); },
         [](auto &p, auto &) { EXPECT_EQ(p.value.llVal, 0x7788); }},
        {"VT_UI2 moves 16 bits",
         {VT_UI2, RO},
         Var(VT_UI2, 0),
         [&](auto &r) { Value(r, Var(VT_UI2, wide)); },
         [](auto &p, auto &) { EXPECT_EQ(p.value.llVal, 0x7788); }},
        {"VT_I4 moves 32 bits",
         {VT_I4, RO},
         Var(VT_I4, 0),
         [&](auto &r) { Value(r, Var(VT_I4, wide)); },
         [](auto &p, auto &) { EXPECT_EQ(p.value.llVal, 0x55667788); }},
        {"VT_UINT moves 32 bits",
         {VT_UINT, RO},
         Var(VT_UINT, 0),
         [&](auto &r) { Value(r, Var(VT_UINT, wide)); },
         [](auto &p, auto &) { EXPECT_EQ(p.value.llVal, 0x55667788); }},
        {"VT_R8 moves 64 bits",
         {VT_R8, RO},
         VarR8(1),
         [](auto &r) { Value(r, VarR8(-2.75e300)); },
         [](auto &p, auto &) { EXPECT_EQ(p.value.dblVal, -2.75e300); }},
        {"read-only: the device value wins and nothing is requested",
         {VT_I4, RO},
         Var(VT_I4, 5),
         [](auto &r) { Value(r, Var(VT_I4, 6)); },
         [](auto &p, auto &rec) {
             EXPECT_EQ(p.value.lVal, 6);
             EXPECT_EQ(rec.WriteReq, 0);
         }},
        {"writable, unchanged: nothing is requested",
         {VT_I4, RW},
         Var(VT_I4, 5),
         nullptr,
         [](auto &p, auto &rec) {
             EXPECT_EQ(p.value.lVal, 5);
             EXPECT_EQ(rec.WriteReq, 0);
         }},
        {"writable, the device changed by itself: its value is published, nothing is requested",
         {VT_R4, RW},
         VarR4(1.5f),
         [](auto &r) { Value(r, VarR4(2.5f)); },
         [](auto &p, auto &rec) {
             EXPECT_EQ(p.value.fltVal, 2.5f);
             EXPECT_EQ(rec.WriteReq, 0);
         }},
        {"writable with a write on its way: WriteValue is published",
         {VT_I4, RW},
         Var(VT_I4, 5),
         [](auto &r) {
             Value(r, Var(VT_I4, 9));
             r.WriteValue = Var(VT_I4, 77);
             r.WriteReq = DRV_WRITE_REQUESTED;
         },
         [](auto &p, auto &rec) {
             EXPECT_EQ(p.value.lVal, 77);
             EXPECT_EQ(rec.WriteReq, DRV_WRITE_REQUESTED);
             EXPECT_EQ(rec.WriteValue.lVal, 77);
         }},
        {"VT_BOOL -1 against 1: both true, nothing requested",
         {VT_BOOL, RW},
         Var(VT_BOOL, -1),
         [](auto &r) { Value(r, Var(VT_BOOL, 1)); },
         [](auto &p, auto &rec) {
             EXPECT_EQ(p.value.iVal, 1);
             EXPECT_EQ(rec.WriteReq, 0);
         }},
        {"VT_BOOL -1, then 0 at the device: false is published, nothing is requested",
         {VT_BOOL, RW},
         Var(VT_BOOL, -1),
         [](auto &r) { Value(r, Var(VT_BOOL, 0)); },
         [](auto &p, auto &rec) {
             EXPECT_EQ(p.value.iVal, 0);
             EXPECT_EQ(rec.WriteReq, 0);
         }},
        {"VT_I2 writable moves its 16 bits only",
         {VT_I2, RW},
         Var(VT_I2, 0x1234),
         [](auto &r) { Value(r, Var(VT_I2, 0x7FFF00001234LL)); },
         [](auto &p, auto &rec) {
             EXPECT_EQ(p.value.llVal, 0x1234);
             EXPECT_EQ(rec.WriteReq, 0);
         }},
        {"VT_DATE keeps its value while time and quality follow",
         {VT_DATE, RO},
         Var(VT_DATE, 0),
         [](auto &r) { Value(r, Var(VT_DATE, 12345)); },
         [](auto &p, auto &) {
             EXPECT_EQ(p.value.llVal, 0);
             EXPECT_EQ(FileTimeToU64(p.timestamp), FileTimeToU64(Stamp(1)));
             EXPECT_EQ(p.quality, 192);
         }},
        {"VT_I8 keeps its value",
         {VT_I8, RO},
         Var(VT_I8, 0),
         [](auto &r) { Value(r, Var(VT_I8, 99)); },
         [](auto &p, auto &) { EXPECT_EQ(p.value.llVal, 0); }},
        {"a stale signal is published bad with its last value and time",
         {VT_I4, RO},
         Var(VT_I4, 5),
         [](auto &r) {
             r.Quality = 0;
             r.TimeStamp = Stamp(0);
         },
         [](auto &p, auto &) {
             EXPECT_EQ(p.quality, 0);
             EXPECT_EQ(p.value.lVal, 5);
             EXPECT_EQ(FileTimeToU64(p.timestamp), FileTimeToU64(Stamp(0)));
         }},
        {"a fresh signal is published good with its poll's time",
         {VT_I4, RO},
         Var(VT_I4, 5),
         nullptr,
         [](auto &p, auto &) {
             EXPECT_EQ(p.quality, 192);
             EXPECT_EQ(FileTimeToU64(p.timestamp), FileTimeToU64(Stamp(1)));
         }},
    });
}

TEST_F(Publish, ANaNSignalIsPublishedBadWithItsLastValueAndToldOncePerEpisode) {
    f.AddPort({{{VT_R8, RO}, {VT_R4, RW}}});
    auto &g = f.AddGroup("N");
    auto &r8 = f.AddTag(g, 0, 0, 0);
    auto &r4 = f.AddTag(g, 0, 0, 1);
    f.SetRecord(0, 0, 0, VarR8(3.0), true, Stamp(0));
    f.SetRecord(0, 0, 1, VarR4(std::nanf("")), true, Stamp(0));  // NaN from the very start
    ASSERT_TRUE(f.core->EnterViewMode());
    f.SetRecord(0, 0, 0, VarR8(std::nan("")), true, Stamp(1));
    for (int i = 0; i < 3; ++i) f.core->PublishTick();

    TagRecord p{};
    ASSERT_TRUE(CoreFixture::Published(r8.FullName, p));
    EXPECT_EQ(p.quality, 0);
    EXPECT_EQ(p.value.dblVal, 3.0);
    ASSERT_TRUE(CoreFixture::Published(r4.FullName, p));
    EXPECT_EQ(p.quality, 0);
    EXPECT_FALSE(std::isnan(p.value.fltVal));
    EXPECT_EQ(f.Record(0, 0, 1).WriteReq, 0) << "a NaN from the device is no client write";
    EXPECT_TRUE(f.dialogs.entries().empty()) << "no box for a NaN";
    EXPECT_EQ(f.dialogs.logs().size(), 2u) << "one line per tag and episode";

    f.SetRecord(0, 0, 0, VarR8(4.5), true, Stamp(2));
    f.core->PublishTick();
    f.core->PublishTick();
    ASSERT_TRUE(CoreFixture::Published(r8.FullName, p));
    EXPECT_EQ(p.quality, 192);
    EXPECT_EQ(p.value.dblVal, 4.5);
    EXPECT_EQ(f.dialogs.logs().size(), 3u) << "and one when it is a number again";
}

TEST_F(Publish, StringsAreCopiedNotShared) {
    f.AddPort({{{VT_BSTR, RO}}});
    auto &g = f.AddGroup("S");
    auto &tag = f.AddTag(g, 0, 0, 0);
    VARIANT s;
    VariantInit(&s);
    s.vt = VT_BSTR;
    s.bstrVal = SysAllocStringUtf8("Вега");
    f.SetRecord(0, 0, 0, s, true, Stamp(0));
    ASSERT_TRUE(f.core->EnterViewMode());
    // The driver replaces its string and frees the old one.
    VARIANT t = s;
    t.bstrVal = SysAllocStringUtf8("Кедр");
    f.SetRecord(0, 0, 0, t, true, Stamp(1));
    SysFreeString(s.bstrVal);
    f.core->PublishTick();
    Variant got;
    const std::u16string n = Utf8ToUtf16(tag.FullName);
    ASSERT_EQ(GetTagValue(reinterpret_cast<const OLECHAR *>(n.c_str()), got.get()), 0);
    ASSERT_EQ(got.get()->vt, VT_BSTR);
    EXPECT_EQ(BstrToUtf8(got.get()->bstrVal), "Кедр");
    EXPECT_NE(f.core->LiveTags()[0].Record.value.bstrVal, t.bstrVal);
    f.core.reset();  // frees the table's copies; the driver's string is still its own
    SysFreeString(t.bstrVal);
}

TEST_F(Publish, LocalStampsReachTheAdaptorInUtc) {
    setenv("TZ", "MSK-3", 1);  // three hours east, no summer time
    tzset();
    f.AddPort({{{VT_I4, RO}}});
    auto &g = f.AddGroup("T");
    auto &tag = f.AddTag(g, 0, 0, 0);
    f.core->SelectLocalTime();
    ASSERT_TRUE(f.core->EnterViewMode());
    EXPECT_EQ(f.core->Ports()[0]->vCDivObj[0]->Link.LocalTime, 1);
    f.SetRecord(0, 0, 0, Var(VT_I4, 1), true, Stamp(3 * 3600));
    f.core->PublishTick();
    TagRecord p{};
    ASSERT_TRUE(CoreFixture::Published(tag.FullName, p));
    EXPECT_EQ(FileTimeToU64(p.timestamp), FileTimeToU64(Stamp(0)));
    EXPECT_EQ(FileTimeToU64(f.core->LiveTags()[0].Record.timestamp), FileTimeToU64(Stamp(3 * 3600)))
        << "the program's own copy keeps the operator's time base";

    f.core->SelectSystemTime();
    EXPECT_EQ(f.core->Ports()[0]->vCDivObj[0]->Link.LocalTime, 0);
    f.core->PublishTick();
    ASSERT_TRUE(CoreFixture::Published(tag.FullName, p));
    EXPECT_EQ(FileTimeToU64(p.timestamp), FileTimeToU64(Stamp(3 * 3600)));
}

// At live start the tags hold no instrument value yet: the first good poll
// of a writable signal is published as it is, never taken for a client write
// that would overwrite the instrument's state with the tag's initial zero;
// nor is any later change of the instrument's own.
TEST_F(Publish, TheFirstGoodPollOfAWritableSignalIsNotWrittenBack) {
    f.AddPort({{{VT_BOOL, RW}, {VT_I4, RW}}});
    auto &g = f.AddGroup("W");
    auto &out = f.AddTag(g, 0, 0, 0);
    f.AddTag(g, 0, 0, 1);
    ASSERT_TRUE(f.core->EnterViewMode());  // records still empty and stale
    f.core->PublishTick();
    f.SetRecord(0, 0, 0, Var(VT_BOOL, -1), true, Stamp(1));  // the output is on
    f.SetRecord(0, 0, 1, Var(VT_I4, 42), true, Stamp(1));
    f.core->PublishTick();
    f.core->PublishTick();
    for (int s = 0; s < 2; ++s) EXPECT_EQ(f.Record(0, 0, s).WriteReq, 0) << s;
    TagRecord p{};
    ASSERT_TRUE(CoreFixture::Published(out.FullName, p));
    EXPECT_EQ(p.value.iVal, -1);
    f.SetRecord(0, 0, 0, Var(VT_BOOL, 0), true, Stamp(2));
    f.core->PublishTick();
    EXPECT_EQ(f.Record(0, 0, 0).WriteReq, 0);
    ASSERT_TRUE(CoreFixture::Published(out.FullName, p));
    EXPECT_EQ(p.value.iVal, 0);
}

// Client writes through the endpoint. Each one reaches its instrument as one
// write request, and never again, whether the driver delivered it or dropped
// it: the tag shows the instrument's state once the driver has taken the
// request over. A write of the value the instrument has already is a write
// all the same. A write to a device that does not answer is refused with
// BadNoCommunication and requests nothing, then or once it answers again.
TEST_F(Publish, EachClientWriteIsRequestedOnceAndASilentDeviceRefusesIt) {
    f.AddPort({{{VT_BOOL, RW}, {VT_R8, RW}}, {{VT_I4, RW}}});
    auto &g = f.AddGroup("C");
    const std::string sw = "ns=1;s=" + f.AddTag(g, 0, 0, 0).FullName, r8 = "ns=1;s=" + f.AddTag(g, 0, 0, 1).FullName,
                      silent = "ns=1;s=" + f.AddTag(g, 0, 1, 0).FullName;
    f.SetRecord(0, 0, 0, Var(VT_BOOL, 0), true, Stamp(0));
    f.SetRecord(0, 0, 1, VarR8(1.0), true, Stamp(0));
    f.SetRecord(0, 1, 0, Var(VT_I4, 5), true, Stamp(0));
    // The test keeps the devices' records and health in place of the port's
    // polling thread, which ends before live operation starts.
    CCOM_Obj &port = *f.core->Ports()[0];
    port.pPollThread->Terminate();
    ASSERT_TRUE(port.pPollThread->WaitEnded(CCOM_Obj::kPollStopWait));
    ASSERT_TRUE(f.core->EnterViewMode());
    DeviceHealth &health = port.vCDivObj[1]->Health;
    health.Exchanged(false);
    ASSERT_FALSE(health.Answering());

    auto write = [&](const std::string &node, const char *type, const char *value) {
        return "{\"op\":\"write\",\"node\":\"" + node + "\",\"dataType\":\"" + type + "\",\"value\":" + value + "}";
    };
    auto statusOf = [](const opcgate_test::NodeRun &run, const std::string &node) {
        for (const std::string &l : run.lines)
            if (opcgate_test::JsonField(l, "node") == node) return opcgate_test::JsonField(l, "status");
        return std::string("(no answer)");
    };
    opcgate_test::NodeRun run =
        opcgate_test::RunClient({f.Url(), "[" + write(sw, "Boolean", "true") + "," + write(r8, "Double", "2.5") + "," +
                                              write(silent, "Int32", "7") + "]"});
    EXPECT_EQ(statusOf(run, sw), "Good");
    EXPECT_EQ(statusOf(run, r8), "Good");
    EXPECT_EQ(statusOf(run, silent), "BadNoCommunication");

    f.core->PublishTick();
    sTagData_dll rec = f.Record(0, 0, 0);
    EXPECT_EQ(rec.WriteReq, DRV_WRITE_REQUESTED);
    EXPECT_EQ(rec.WriteValue.iVal, -1);
    rec = f.Record(0, 0, 1);
    EXPECT_EQ(rec.WriteReq, DRV_WRITE_REQUESTED);
    EXPECT_EQ(rec.WriteValue.dblVal, 2.5);
    EXPECT_EQ(f.Record(0, 1, 0).WriteReq, 0);

    // The driver takes both over: the switch is delivered, the real value
    // is not (the instrument refused it); the device comes back.
    port.WithSignal(0, 0, [](sTagData_dll &r) {
        r.WriteReq = 0;
        r.Value = Var(VT_BOOL, -1);
    });
    port.WithSignal(0, 1, [](sTagData_dll &r) { r.WriteReq = 0; });
    health.Exchanged(true);
    for (int i = 0; i < 3; ++i) f.core->PublishTick();
    for (auto [d, s] : {std::pair{0, 0}, std::pair{0, 1}, std::pair{1, 0}})
        EXPECT_EQ(f.Record(0, d, s).WriteReq, 0) << "requested again: " << d << "/" << s;
    TagRecord p{};
    ASSERT_TRUE(CoreFixture::Published(g.vOPC_Tags[1]->FullName, p));
    EXPECT_EQ(p.value.dblVal, 1.0) << "the instrument's value, not the client's";
    ASSERT_TRUE(CoreFixture::Published(g.vOPC_Tags[2]->FullName, p));
    EXPECT_EQ(p.value.lVal, 5);

    run = opcgate_test::RunClient({f.Url(), "[" + write(sw, "Boolean", "true") + "]"});
    EXPECT_EQ(statusOf(run, sw), "Good");
    f.core->PublishTick();
    rec = f.Record(0, 0, 0);
    EXPECT_EQ(rec.WriteReq, DRV_WRITE_REQUESTED) << "the same value again is another write";
    EXPECT_EQ(rec.WriteValue.iVal, -1);
}

// A write on its way whose value the adaptor refuses (a NaN that does not
// compare equal to itself) makes UpdateTag fail: the box is asked once, not
// on every pass, and again only after the tag has updated cleanly.
TEST_F(Publish, TheUpdateErrorBoxIsAskedOncePerEpisode) {
    f.AddPort({{{VT_R8, RW}, {VT_R8, RO}}});
    auto &g = f.AddGroup("E");
    auto &bad = f.AddTag(g, 0, 0, 0);
    f.AddTag(g, 0, 0, 1);
    ASSERT_TRUE(f.core->EnterViewMode());
    auto pendingNaN = [&](bool on) {
        f.core->Ports()[0]->WithSignal(0, 0, [&](sTagData_dll &r) {
            r.WriteValue = VarR8(std::nan(""));
            r.WriteReq = on ? DRV_WRITE_REQUESTED : 0;
        });
    };
    pendingNaN(true);
    f.core->RunLoopTick();
    f.core->RunLoopTick();
    f.core->RunLoopTick();
    const std::string text =
        "Ошибка обновления тегов.\nТэг \"" + bad.FullName + "\" отсутствует.\n\n Продолжить работу?";
    ASSERT_EQ(f.dialogs.texts(), std::vector<std::string>{text});
    EXPECT_TRUE(f.dialogs.entries()[0].question);

    pendingNaN(false);  // the driver took the request over
    f.core->RunLoopTick();
    pendingNaN(true);
    f.dialogs.scriptAnswer(false);
    f.core->RunLoopTick();
    EXPECT_EQ(f.dialogs.texts().size(), 2u);
    EXPECT_EQ(f.closeRequests, 1) << "No closes the program the ordinary way";
    EXPECT_FALSE(f.core->RunLoopActive());
}

// While the box of a pass is open, timer ticks keep coming: they must not
// start a nested pass.
TEST_F(Publish, ATickDuringAnOpenBoxStartsNoNestedPass) {
    struct Reentrant : ScriptedDialogs {
        CAppCore *core = nullptr;
        int nested = 0;
        bool askYesNo(MsgKind k, const std::string &t, const std::string &c) override {
            if (nested++ < 3) core->RunLoopTick();
            return ScriptedDialogs::askYesNo(k, t, c);
        }
    } boxes;
    f.AddPort({{{VT_R8, RW}}});
    auto &g = f.AddGroup("R");
    f.AddTag(g, 0, 0, 0);
    ASSERT_TRUE(f.core->EnterViewMode());
    boxes.core = f.core.get();
    ScopedDialogService guard(boxes);
    f.core->Ports()[0]->WithSignal(0, 0, [&](sTagData_dll &r) {
        r.WriteValue = VarR8(std::nan(""));
        r.WriteReq = DRV_WRITE_REQUESTED;
    });
    f.core->RunLoopTick();
    EXPECT_EQ(boxes.texts().size(), 1u) << "the nested ticks asked nothing";
    EXPECT_TRUE(f.core->RunLoopActive());
}

// opcgate's table rebuilt under live operation: the pass finds its tags by
// name again, as a pass by name would, whatever their new places; a tag the
// table no longer holds is passed over without a word until it is created
// again.
TEST_F(Publish, ATableRebuiltInAnotherOrderIsFoundAgainByName) {
    f.AddPort({{{VT_I4, RO}, {VT_I4, RO}, {VT_I4, RO}}});
    auto &g = f.AddGroup("X");
    for (int s = 0; s < 3; ++s) f.AddTag(g, 0, 0, s);
    ASSERT_TRUE(f.core->EnterViewMode());
    f.core->StopOpc();  // a running service keeps the table as it is
    ASSERT_EQ(Clear(), 5);
    auto create = [&](int s) {
        const std::u16string n = Utf8ToUtf16(g.vOPC_Tags[static_cast<size_t>(s)]->FullName);
        ASSERT_EQ(AddTag(reinterpret_cast<const OLECHAR *>(n.c_str()), VT_I4), 0);
    };
    create(2);
    create(0);
    auto valuesAre = [&](int base) {
        for (int s = 0; s < 3; ++s) f.SetRecord(0, 0, s, Var(VT_I4, base + s), true, Stamp(1));
    };
    valuesAre(100);
    f.core->PublishTick();
    TagRecord p{};
    ASSERT_TRUE(CoreFixture::Published(g.vOPC_Tags[0]->FullName, p));
    EXPECT_EQ(p.value.lVal, 100);
    ASSERT_TRUE(CoreFixture::Published(g.vOPC_Tags[2]->FullName, p));
    EXPECT_EQ(p.value.lVal, 102);
    EXPECT_FALSE(CoreFixture::Published(g.vOPC_Tags[1]->FullName, p));
    EXPECT_TRUE(f.dialogs.entries().empty());
    EXPECT_TRUE(f.dialogs.logs().empty());

    create(1);
    valuesAre(200);
    f.core->PublishTick();
    for (int s = 0; s < 3; ++s) {
        ASSERT_TRUE(CoreFixture::Published(g.vOPC_Tags[static_cast<size_t>(s)]->FullName, p)) << s;
        EXPECT_EQ(p.value.lVal, 200 + s) << s;
    }
    EXPECT_TRUE(f.dialogs.entries().empty());
}

// The same while a question of the pass is open (its event loop may run
// anything): the tags after the one asked about reach their own tags in the
// rebuilt table.
TEST_F(Publish, ATableRebuiltWhileAQuestionIsOpenIsFoundAgainByName) {
    struct Rebuilding : ScriptedDialogs {
        std::function<void()> during;
        bool askYesNo(MsgKind k, const std::string &t, const std::string &c) override {
            if (during) std::exchange(during, nullptr)();
            return ScriptedDialogs::askYesNo(k, t, c);
        }
    } boxes;
    f.AddPort({{{VT_R8, RW}, {VT_R8, RO}, {VT_R8, RO}}});
    auto &g = f.AddGroup("Q");
    for (int s = 0; s < 3; ++s) f.AddTag(g, 0, 0, s);
    ASSERT_TRUE(f.core->EnterViewMode());
    boxes.during = [&] {
        f.core->StopOpc();
        ASSERT_EQ(Clear(), 5);
        ASSERT_EQ(AddTag(opcgate_test::N(u"placeholder.to.shift.every.index"), VT_R8), 0);
        for (int s = 2; s >= 0; --s) {
            const std::u16string n = Utf8ToUtf16(g.vOPC_Tags[static_cast<size_t>(s)]->FullName);
            ASSERT_EQ(AddTag(reinterpret_cast<const OLECHAR *>(n.c_str()), VT_R8), 0);
        }
    };
    ScopedDialogService guard(boxes);
    // A write on its way whose NaN the adaptor refuses: the first tag asks.
    f.core->Ports()[0]->WithSignal(0, 0, [&](sTagData_dll &r) {
        r.WriteValue = VarR8(std::nan(""));
        r.WriteReq = DRV_WRITE_REQUESTED;
    });
    f.SetRecord(0, 0, 1, VarR8(11.5), true, Stamp(1));
    f.SetRecord(0, 0, 2, VarR8(22.5), true, Stamp(1));
    f.core->PublishTick();
    EXPECT_EQ(boxes.texts().size(), 1u);
    TagRecord p{};
    ASSERT_TRUE(CoreFixture::Published(g.vOPC_Tags[1]->FullName, p));
    EXPECT_EQ(p.value.dblVal, 11.5);
    EXPECT_EQ(p.quality, 192);
    ASSERT_TRUE(CoreFixture::Published(g.vOPC_Tags[2]->FullName, p));
    EXPECT_EQ(p.value.dblVal, 22.5);
    TagRecord shifted{};
    ASSERT_TRUE(CoreFixture::Published("placeholder.to.shift.every.index", shifted));
    EXPECT_EQ(shifted.value.dblVal, 0.0) << "no update landed on the tag now at a former place";
}

}  // namespace
