// The polling thread and the port object's life: the order of the driver
// calls, stopping between calls and never inside one, destroying a port that
// never polled or whose thread is still inside a driver call, consistent
// copies of the data records, and tearing a whole configuration down.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "Ccom_obj.h"
#include "Cfg_teardown.h"
#include "dialogs.h"
#include "probe_driver.h"
#include "serial_fixture.h"

namespace {

using namespace std::chrono_literals;
using serialtest::Clock;
using serialtest::MsSince;

// Fixture for the polling-thread tests: each test starts with the shared probe driver reset, makes
// ports on ptys of their own, and runs with a ScriptedDialogs installed through
// ScopedDialogService, whose texts() the tests check for boxes.
class PollThread : public ::testing::Test {
protected:
    void SetUp() override { drv.Reset(); }
    // Release comes first, so a retired port whose thread is held inside fnUpdateData can finish;
    // reaping is then retried up to 500 times, 10 ms apart (about five seconds), so no retired
    // port carries over into the next test's RetiredCount.
    void TearDown() override {
        drv.Release();
        for (int i = 0; i < 500 && CCOM_Obj::RetiredCount() > 0; ++i) {
            std::this_thread::sleep_for(10ms);
            CCOM_Obj::ReapRetired();
        }
    }
    // A port open on a pty of its own (a port that is not open paces its
    // passes), with probe devices.
    std::unique_ptr<CCOM_Obj> PortWith(std::initializer_list<int> ids, int tags = 4) {
        auto port = std::make_unique<CCOM_Obj>();
        // Devices are pushed in the order given; that list order is the order the driver log is
        // expected to show.
        for (int id : ids) port->vCDivObj.push_back(drv.Make(id, tags));
        // The pty and COM link live in the fixture rather than the port, so they outlast the port
        // and a test can open the same COM numbers again after the port is gone.
        ptys.push_back(std::make_unique<serialtest::Pty>());
        links.push_back(std::make_unique<serialtest::ComLink>(ptys.back()->path()));
        port->pMaster->COM_Num = static_cast<uint8_t>(links.back()->num());
        EXPECT_TRUE(port->pMaster->Open());
        return port;
    }
    // The predicate is checked before the deadline on every round, so a true result just after the
    // deadline still counts; false comes only once the time has passed with p still false.
    template <class Pred> static bool WaitFor(Pred p, std::chrono::milliseconds t = 5000ms) {
        const auto end = Clock::now() + t;
        while (!p()) {
            if (Clock::now() > end) return false;
            std::this_thread::sleep_for(2ms);
        }
        return true;
    }
    // The log entries after the last one equal to `mark`.
    static std::vector<std::string> After(const std::vector<std::string> &log, const std::string &mark) {
        // The reverse search finds the last `mark`, and it.base() points one past it; without a
        // `mark`, rend().base() is begin() and the whole log is returned. Example: {U0, E0, R0,
        // U0, E0} with "U0" gives {E0}.
        auto it = std::find(log.rbegin(), log.rend(), mark);
        return std::vector<std::string>(it.base(), log.end());
    }

    std::vector<std::unique_ptr<serialtest::Pty>> ptys;
    std::vector<std::unique_ptr<serialtest::ComLink>> links;
    probe::Driver &drv = probe::Driver::Get();
    ScriptedDialogs dialogs;
    ScopedDialogService guard{dialogs};
};

TEST_F(PollThread, PollsEveryDeviceInListOrderUpdateThenRead) {
    auto port = PortWith({0, 1, 2});
    port->StartPolling();
    // Three reads of the last device mean at least three whole passes are logged before the port
    // is destroyed.
    ASSERT_TRUE(WaitFor([&] { return drv.Dev(2)->reads >= 3; }));
    port.reset();
    const auto log = drv.Log();
    // Whole passes U0 E0 R0 U1 E1 R1 U2 E2 R2, then the devices go in list order.
    ASSERT_GE(log.size(), 27u + 3u);
    // Entry i of the passes is kind i % 3 of device (i / 3) % 3: i = 4 is E1, i = 10 is E0 of the
    // second pass. At the first 'D', the rest of the log must be exactly D0 D1 D2.
    for (size_t i = 0; i + 3 < log.size(); ++i) {
        if (log[i][0] == 'D') {
            EXPECT_EQ(std::vector<std::string>(log.begin() + i, log.end()),
                      (std::vector<std::string>{"D0", "D1", "D2"}));
            break;
        }
        const char kinds[] = {'U', 'E', 'R'};
        EXPECT_EQ(log[i][0], kinds[i % 3]) << i;
        EXPECT_EQ(log[i].substr(1), std::to_string((i / 3) % 3)) << i;
    }
}

TEST_F(PollThread, APortThatNeverPolledIsDestroyedWithoutWaiting) {
    auto port = PortWith({0, 1});
    const auto start = Clock::now();
    port.reset();
    EXPECT_LT(MsSince(start), 800) << "a thread that never ran need not be waited for";
    EXPECT_EQ(drv.Log(), (std::vector<std::string>{"D0", "D1"}));
    // A port that never polled leaves nothing behind on the retired list.
    EXPECT_EQ(CCOM_Obj::RetiredCount(), 0u);
}

TEST_F(PollThread, TerminationDuringADriverCallEndsTheThreadOnlyAfterTheCall) {
    auto port = PortWith({0});
    // Hold is set before polling starts, so the very first fnUpdateData blocks; WaitHeld confirms
    // the thread is inside it.
    drv.Hold();
    port->StartPolling();
    ASSERT_TRUE(drv.WaitHeld(5000ms));
    // Destruction runs on another thread because it blocks until the held call returns; the 300 ms
    // timeout and the missing D0 show it is waiting.
    auto destroying = std::async(std::launch::async, [&] { port.reset(); });
    EXPECT_EQ(destroying.wait_for(300ms), std::future_status::timeout) << "destruction waits for the call";
    EXPECT_FALSE(drv.Logged("D0"));
    drv.Release();
    destroying.get();
    // The call came back (E0); no fnReadData after the termination request;
    // the device went afterwards.
    EXPECT_EQ(After(drv.Log(), "U0"), (std::vector<std::string>{"E0", "D0"}));
    EXPECT_EQ(CCOM_Obj::RetiredCount(), 0u);
}

TEST_F(PollThread, ACallThatOutlastsTheWaitKeepsItsMasterAndDevicesAlive) {
    auto port = PortWith({0, 1});
    drv.Hold();
    port->StartPolling();
    ASSERT_TRUE(drv.WaitHeld(5000ms));
    const auto start = Clock::now();
    // When the wait runs out, the master and devices go to the retired list rather than being
    // deleted under a running call: RetiredCount becomes 1 and no D entry is logged.
    port.reset();  // gives up waiting after a second
    EXPECT_GE(MsSince(start), CCOM_Obj::kPollStopWait.count());
    EXPECT_FALSE(drv.Logged("D0")) << "device 0 is still inside fnUpdateData";
    EXPECT_FALSE(drv.Logged("D1"));
    EXPECT_EQ(CCOM_Obj::RetiredCount(), 1u);
    CCOM_Obj::ReapRetired();  // nothing to reap yet
    EXPECT_EQ(CCOM_Obj::RetiredCount(), 1u);

    drv.Release();
    // Once released, the held thread returns from fnUpdateData (E0) and makes no fnReadData call;
    // reaping then deletes the devices in list order.
    ASSERT_TRUE(WaitFor([] {
        CCOM_Obj::ReapRetired();
        return CCOM_Obj::RetiredCount() == 0;
    }));
    EXPECT_EQ(After(drv.Log(), "U0"), (std::vector<std::string>{"E0", "D0", "D1"}));
}

TEST_F(PollThread, APortThatCannotTalkPacesItsPasses) {
    // Not open: every exchange would fail at once.
    auto port = PortWith({0});
    // Closed before polling starts; with WaitTime 200 ms over a 700 ms sleep, about four passes
    // fit, and the bound of 5 leaves room for timing.
    port->pMaster->Close();
    port->pMaster->WaitTime = 200;
    port->StartPolling();
    std::this_thread::sleep_for(700ms);
    EXPECT_LE(drv.Dev(0)->updates.load(), 5) << "one pass per WaitTime, not a busy loop";
    EXPECT_GE(drv.Dev(0)->updates.load(), 1);
    const auto start = Clock::now();
    port.reset();
    EXPECT_LT(MsSince(start), 800) << "the pause ends with the termination request";
}

TEST_F(PollThread, ADriverThatThrowsEndsThePollingOfItsPortSilently) {
    auto port = PortWith({0, 1});
    drv.Dev(0)->throwInUpdate = true;
    port->StartPolling();
    ASSERT_TRUE(port->pPollThread->WaitEnded(5000ms));
    // Device 1 is never updated because the throw comes in device 0's call, ahead of its turn in
    // the pass.
    EXPECT_FALSE(port->hPollDone.isSet()) << "an exception ends the thread without the done event";
    EXPECT_EQ(drv.Dev(1)->updates.load(), 0);
    EXPECT_TRUE(dialogs.texts().empty());
    const auto start = Clock::now();
    port.reset();
    EXPECT_LT(MsSince(start), 800);
    // After E0 come only the deletions: no R0 follows the throw.
    EXPECT_EQ(After(drv.Log(), "E0"), (std::vector<std::string>{"D0", "D1"}));
}

TEST_F(PollThread, TheGuiThreadNeverSeesARecordHalfWritten) {
    auto port = PortWith({0, 1}, 8);
    port->StartPolling();
    ASSERT_TRUE(WaitFor([&] { return drv.Dev(1)->reads > 0; }));

    int copies = 0, torn = 0, requests = 0;
    const auto end = Clock::now() + 400ms;
    while (Clock::now() < end) {
        for (int dev = 0; dev < 2; ++dev) {
            sTagData_dll rec;
            ASSERT_TRUE(port->CopySignal(dev, copies % 8, rec));
            // Read gives every record of one pass the counter n as value and time stamp, and n & 1
            // as quality, so any mismatch here means a copy mixed two writes.
            if (rec.Value.ullVal != FileTimeToU64(rec.TimeStamp) || rec.Quality != (rec.Value.ullVal & 1)) ++torn;
            std::vector<sTagData_dll> all;
            ASSERT_TRUE(port->CopyDeviceData(dev, all));
            ASSERT_EQ(all.size(), 8u);
            for (const auto &r : all)
                if (r.Value.ullVal != all[0].Value.ullVal) ++torn;  // one pass, one counter
            VARIANT v{};
            v.vt = VT_UI8;
            // The write value has equal 32-bit halves, for example copies = 5 gives
            // 0x0000000500000005; Read counts a tornWrite if the halves differ when it takes the
            // request.
            const uint64_t half = static_cast<uint64_t>(copies) & 0xffffffffu;
            v.ullVal = (half << 32) | half;
            ASSERT_TRUE(port->RequestWrite(dev, copies % 8, v));
            ++requests;
            ++copies;
        }
    }
    // Destroyed first, so the polling thread has stopped and the driver's counters are final when
    // checked.
    port.reset();
    EXPECT_EQ(torn, 0);
    EXPECT_EQ(drv.Dev(0)->tornWrites.load() + drv.Dev(1)->tornWrites.load(), 0);
    EXPECT_GT(drv.Dev(0)->takenWrites.load(), 0);
    EXPECT_GT(copies, 0);
}

TEST_F(PollThread, RecordAccessRefusesPositionsThatNameNoSignal) {
    auto port = PortWith({0}, 3);
    sTagData_dll rec;
    std::vector<sTagData_dll> all;
    VARIANT v{};
    // With one device of three signals, device -1 and 1 and signals -1 and 3 each fall outside
    // 0..0 and 0..2.
    const std::pair<int, int> bad[] = {{-1, 0}, {1, 0}, {0, -1}, {0, 3}};
    for (auto [dev, sig] : bad) {
        SCOPED_TRACE(testing::Message() << dev << "/" << sig);
        EXPECT_FALSE(port->CopySignal(dev, sig, rec));
        EXPECT_FALSE(port->RequestWrite(dev, sig, v));
    }
    EXPECT_FALSE(port->CopyDeviceData(1, all));
    v.vt = VT_BOOL;
    v.boolVal = 1;
    // This port never polls, so the request stays marked DRV_WRITE_REQUESTED and the value reads
    // back exactly as it was given.
    ASSERT_TRUE(port->RequestWrite(0, 2, v));
    ASSERT_TRUE(port->CopySignal(0, 2, rec));
    EXPECT_EQ(rec.WriteReq, DRV_WRITE_REQUESTED);
    EXPECT_EQ(rec.WriteValue.vt, VT_BOOL);
    EXPECT_EQ(rec.WriteValue.boolVal, 1);
}

TEST_F(PollThread, TearingDownAConfigurationClosesPortsThenDestroysThemAndTheGroups) {
    std::vector<std::unique_ptr<CCOM_Obj>> ports;
    ports.push_back(PortWith({0, 1}));
    ports.push_back(PortWith({2}));
    // Only the second port polls, so teardown meets both a polling port and one that never
    // started.
    ports[1]->StartPolling();
    ASSERT_TRUE(WaitFor([&] { return drv.Dev(2)->reads > 0; }));
    // The master's operations are what the port hands its drivers.
    const DrvBoundSend send = ports[0]->pMaster->pSend;
    EXPECT_EQ(send.obj, ports[0]->pMaster.get());
    EXPECT_EQ(ports[0]->pMaster->pReceipt.obj, ports[0]->pMaster.get());

    std::vector<std::unique_ptr<COPC_Tags_Group>> groups;
    for (int g = 0; g < 2; ++g) {
        groups.push_back(std::make_unique<COPC_Tags_Group>());
        groups.back()->vOPC_Tags.push_back(std::make_unique<COPC_Tag_Obj>());
    }
    // Afterwards both vectors must be empty and each device deleted once, first port's devices
    // before the second's.
    TearDownConfiguration(ports, groups);
    EXPECT_TRUE(ports.empty());
    EXPECT_TRUE(groups.empty());
    std::vector<std::string> deleted;
    for (const auto &e : drv.Log())
        if (e[0] == 'D') deleted.push_back(e);
    EXPECT_EQ(deleted, (std::vector<std::string>{"D0", "D1", "D2"}));
    for (auto &link : links) {
        CCOM_master other;  // the ports were closed
        other.COM_Num = static_cast<uint8_t>(link->num());
        EXPECT_TRUE(other.Open());
    }
    // No box was raised anywhere during polling or teardown.
    EXPECT_TRUE(dialogs.texts().empty());
}

}  // namespace
