// The Pihta output module's write path through the exports: a client's
// write is taken over by fnReadData and shown at once; the next cycle reads
// the outputs and, after a good read, writes the read image with every
// pending change applied by one Write Multiple Registers request. A newer
// write replaces an older one not yet delivered; a refused write is
// reported once and not sent again until the host asks again.
#include <gtest/gtest.h>

#include "cycle_script.h"
#include "pihta_frames.h"

namespace {

using namespace pihta;

void ExpectWriteReq(Device &dev, int i, int want) { EXPECT_EQ(dev.data(i).WriteReq, want) << "WriteReq of DO " << i; }

TEST(PihtaPlugin, WriteOfTrueToDO17IsAReadModifyWriteOfBothRegisters) {
    // Outputs read as register 97 = 0x0001, register 98 = 0x0000; a write of
    // true (the Automation -1) to DO 17 goes out as 00 01 00 02.
    const auto read1 = Concat({Bits(0x01), Bits(0), Bits(0), Bits(0)});
    const auto with17 = Concat({Bits(0x01), Bits(0), Bits(0x02), Bits(0)});
    RunCycles("pihta_drv", 0x11,
              {
                  {{{kReqRead, 9, "11 03 04 00 01 00 00 BA 32"}}, {{0, 32, read1, 1}}},
                  // The client writes; this cycle's fnReadData takes it over and
                  // shows the value asked for.
                  {{{kReqRead, 9, "11 03 04 00 01 00 00 BA 32"}},
                   {{0, 32, with17, 1}},
                   [](Device &d) { RequestWrite(d, 17, -1); },
                   [](Device &d) { ExpectWriteReq(d, 17, 0); }},
                  // The read, then the write of its image with DO 17 set.
                  {{{kReqRead, 9, "11 03 04 00 01 00 00 BA 32"},
                    {"11 10 00 61 00 02 04 00 01 00 02 B0 8A", 8, kWriteAccepted}},
                   {{0, 32, with17, 1}}},
                  // Reading only; the module confirms.
                  {{{kReqRead, 9, "11 03 04 00 01 00 02 3B F3"}}, {{0, 32, with17, 1}}},
              });
}

TEST(PihtaPlugin, TwoWritesGoOutTogetherAndAnUnansweredWriteFollowsTheNextRead) {
    // Read: register 97 = 0x0000, register 98 = 0x8001 (DO 16, DO 31).
    const auto read = Concat({Bits(0), Bits(0), Bits(0x01), Bits(0x80)});
    // DO 0 set by a nonzero word, DO 31 cleared by a zero word.
    const auto written = Concat({Bits(0x01), Bits(0), Bits(0x01), Bits(0)});
    const char *const kWrite = "11 10 00 61 00 02 04 00 01 00 01 F0 8B";
    RunCycles("pihta_drv", 0x11,
              {
                  {{{kReqRead, 9, "11 03 04 00 00 80 01 4B F2"}}, {{0, 32, read, 1}}},
                  {{{kReqRead, 9, "11 03 04 00 00 80 01 4B F2"}},
                   {{0, 32, written, 1}},
                   [](Device &d) {
                       RequestWrite(d, 0, 1);
                       RequestWrite(d, 31, 0);
                   }},
                  // The write gets no reply; the read before it keeps the
                  // outputs fresh.
                  {{{kReqRead, 9, "11 03 04 00 00 80 01 4B F2"}, {kWrite, 8, ""}}, {{0, 32, written, 1}}},
                  // Read again before the write goes out again; accepted.
                  {{{kReqRead, 9, "11 03 04 00 00 80 01 4B F2"}, {kWrite, 8, kWriteAccepted}}, {{0, 32, written, 1}}},
                  {{{kReqRead, 9, "11 03 04 00 01 00 01 7B F2"}}, {{0, 32, written, 1}}},
              });
}

TEST(PihtaPlugin, ANewerWriteSupersedesAnUndeliveredOneAndTheOlderNeverGoesOut) {
    const auto none = std::vector<double>{0};
    const auto do3 = Concat({Bits(0x08), Bits(0), Bits(0), Bits(0)});
    const auto do5 = Concat({Bits(0x20), Bits(0), Bits(0), Bits(0)});
    RunCycles("pihta_drv", 0x11,
              {
                  {{{kReqRead, 9, kReadNone}}, {{0, 32, none, 1}}},
                  // WriteReq 1 is not a request; WriteReq 2 on DO 3 is taken over.
                  {{{kReqRead, 9, kReadNone}},
                   {{0, 32, do3, 1}},
                   [](Device &d) {
                       RequestWrite(d, 5, 1, 1);
                       RequestWrite(d, 3, 1);
                   },
                   [](Device &d) {
                       ExpectWriteReq(d, 5, 1);
                       ExpectWriteReq(d, 3, 0);
                   }},
                  // "DO 3 on" goes out and is not answered.
                  {{{kReqRead, 9, kReadNone}, {kWriteDo3, 8, ""}}, {{0, 32, do3, 1}}},
                  // The module falls silent; meanwhile the client switches DO 3
                  // off and DO 5 on. Both are taken over at once.
                  {{{kReqRead, 9, ""}},
                   {{0, 32, do5, 0, true}},
                   [](Device &d) {
                       RequestWrite(d, 3, 0);
                       RequestWrite(d, 5, 1);
                   },
                   [](Device &d) {
                       ExpectWriteReq(d, 3, 0);
                       ExpectWriteReq(d, 5, 0);
                   }},
                  // Back: the image written holds the newer values only.
                  {{{kReqRead, 9, kReadNone}, {kWriteDo5, 8, kWriteAccepted}}, {{0, 32, do5, 1}}},
                  {{{kReqRead, 9, "11 03 04 00 20 00 00 EA 38"}}, {{0, 32, do5, 1}}},
              });
}

TEST(PihtaPlugin, ARefusedWriteIsReportedOnceAndWaitsForANewRequest) {
    const auto none = std::vector<double>{0};
    const auto do3 = Concat({Bits(0x08), Bits(0), Bits(0), Bits(0)});
    testing::internal::CaptureStderr();
    RunCycles("pihta_drv", 0x11,
              {
                  {{{kReqRead, 9, kReadNone}}, {{0, 32, none, 1}}},
                  {{{kReqRead, 9, kReadNone}}, {{0, 32, do3, 1}}, [](Device &d) { RequestWrite(d, 3, 1); }},
                  // Exception 04: DO 3 shows the module's state again.
                  {{{kReqRead, 9, kReadNone}, {kWriteDo3, 8, kException04}}, {{0, 32, none, 1}}},
                  // Not resent: reads only.
                  {{{kReqRead, 9, kReadNone}}, {{0, 32, none, 1}}},
                  {{{kReqRead, 9, kReadNone}}, {{0, 32, none, 1}}},
                  // The host asks again: it goes out once more.
                  {{{kReqRead, 9, kReadNone}}, {{0, 32, do3, 1}}, [](Device &d) { RequestWrite(d, 3, 1); }},
                  {{{kReqRead, 9, kReadNone}, {kWriteDo3, 8, kWriteAccepted}}, {{0, 32, do3, 1}}},
              });
    const std::string log = testing::internal::GetCapturedStderr();
    const std::string message = "COM1, адрес 17: устройство отклонило запись DO 3 (код исключения 04)";
    EXPECT_NE(log.find(message), std::string::npos) << log;
    EXPECT_EQ(log.find(message), log.rfind(message)) << "one message: " << log;
}

TEST(ModbusPlugins, ReadOnlyModelsNeverWrite) {
    // Sokol takes a (misdirected) write request over but never sends a write.
    RunCycles("sokol_drv", 0x11,
              {{{{"11 04 00 00 00 08 F3 5C", 21, ""}, {"11 02 00 80 00 08 7A B4", 6, ""}},
                {{0, 16, {0}, 0, true}},
                [](Device &d) { RequestWrite(d, 0, 1); }},
               {{{"11 04 00 00 00 08 F3 5C", 21, ""}, {"11 02 00 80 00 08 7A B4", 6, ""}}, {{0, 16, {0}, 0, true}}}});
}

}  // namespace
