// The delivery bound of a Pihta write, on the Pihta model linked into the
// test with the export layer and a clock the test moves: a write the module
// does not take within the bound is dropped with one message, and the
// output shows the module's state again; a newer write starts the bound
// again.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "cdevpihta.h"
#include "cycle_script.h"
#include "drv_model.h"
#include "pihta_frames.h"

namespace {

// The devices' clock: it stands still until the test moves it.
std::atomic<std::chrono::steady_clock::duration::rep> g_advance{0};

void Advance(std::chrono::milliseconds by) {
    g_advance += std::chrono::duration_cast<std::chrono::steady_clock::duration>(by).count();
}

class ClockedPihta : public CDevPihta {
protected:
    std::chrono::steady_clock::time_point Now() const override {
        return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(g_advance.load()));
    }
};

// The exports linked into this test, as a plug-in.
const Plugin &LinkedPihta() {
    static const Plugin p = [] {
        Plugin q;
        q.name = "linked pihta";
        q.GetInfo = &fnGetInfo;
        q.NewDevice = &fnNewDevice;
        q.DeleteDevice = &fnDeleteDevice;
        q.GetTagCount = &fnGetTagCount;
        q.GetTagInfo = &fnGetTagInfo;
        q.UpdateData = &fnUpdateData;
        q.ReadData = &fnReadData;
        q.ShowConfigWindow = &fnShowConfigWindow;
        q.GetConfig = &fnGetConfig;
        q.SetConfig = &fnSetConfig;
        return q;
    }();
    return p;
}

using namespace pihta;

TEST(PihtaWriteBound, AnUndeliveredWriteIsDroppedOnceAtItsBoundAndANewerOneRestartsIt) {
    using std::chrono::milliseconds;
    using std::chrono::seconds;
    const auto none = std::vector<double>{0};
    const auto do3 = Concat({Bits(0x08), Bits(0), Bits(0), Bits(0)});
    const auto do3do5 = Concat({Bits(0x28), Bits(0), Bits(0), Bits(0)});
    const auto do5 = Concat({Bits(0x20), Bits(0), Bits(0), Bits(0)});
    testing::internal::CaptureStderr();
    RunCycles(
        LinkedPihta(), 0x11,
        {
            {{{kReqRead, 9, kReadNone}}, {{0, 32, none, 1}}},
            // t = 0: DO 3 and DO 5 on; the module has fallen silent.
            {{{kReqRead, 9, ""}},
             {{0, 32, do3do5, 0, true}},
             [](Device &d) {
                 RequestWrite(d, 3, 1);
                 RequestWrite(d, 5, 1);
             }},
            // t = 8 s: DO 3 off, a newer write of DO 3.
            {{{kReqRead, 9, ""}},
             {{0, 32, do5, 0, true}},
             [](Device &d) {
                 Advance(seconds(8));
                 RequestWrite(d, 3, 0);
             }},
            // 1 ms short of 10 s: both still pending.
            {{{kReqRead, 9, ""}}, {{0, 32, do5, 0, true}}, [](Device &) { Advance(seconds(2) - milliseconds(1)); }},
            // t = 10 s: DO 5 is dropped and shows the state last read.
            {{{kReqRead, 9, ""}}, {{0, 32, none, 0, true}}, [](Device &) { Advance(milliseconds(1)); }},
            // t = 17 s, 9 s after the newer write of DO 3: the module
            // is back, and DO 3 off goes out, DO 5 on does not.
            {{{kReqRead, 9, "11 03 04 00 08 00 00 6A 30"}, {kWriteNone, 8, kWriteAccepted}},
             {{0, 32, none, 1}},
             [](Device &) { Advance(seconds(7)); }},
        });
    const std::string log = testing::internal::GetCapturedStderr();
    const std::string message = "COM1, адрес 17: запись DO 5 не доставлена за 10 с и отменена\n";
    EXPECT_EQ(log, message) << "one message, for DO 5 alone";
}

TEST(PihtaWriteBound, AWriteToASilentModuleNeverGoesOutAfterItsBound) {
    const auto none = std::vector<double>{0};
    const auto do3 = Concat({Bits(0x08), Bits(0), Bits(0), Bits(0)});
    testing::internal::CaptureStderr();
    RunCycles(LinkedPihta(), 0x11,
              {
                  {{{kReqRead, 9, kReadNone}}, {{0, 32, do3, 1}}, [](Device &d) { RequestWrite(d, 3, 1); }},
                  // The write goes out unanswered, then the module is silent.
                  {{{kReqRead, 9, kReadNone}, {kWriteDo3, 8, ""}}, {{0, 32, do3, 1}}},
                  {{{kReqRead, 9, ""}}, {{0, 32, do3, 0, true}}},
                  {{{kReqRead, 9, ""}}, {{0, 32, none, 0, true}}, [](Device &) { Advance(std::chrono::seconds(10)); }},
                  // Back 38 s later: a read, no write.
                  {{{kReqRead, 9, kReadNone}}, {{0, 32, none, 1}}, [](Device &) { Advance(std::chrono::seconds(38)); }},
              });
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("COM1, адрес 17: запись DO 3 не доставлена"), std::string::npos) << log;
}

}  // namespace

// The entry unit of the linked plug-in: its model is the Pihta on the test's clock.
namespace drv {

const ModelInfo &Model() {
    static const ModelInfo info{"Pihta", 0};
    return info;
}

std::unique_ptr<CDevice> NewModelDevice() { return std::make_unique<ClockedPihta>(); }

}  // namespace drv
