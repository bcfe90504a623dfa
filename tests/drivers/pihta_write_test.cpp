// The Pihta output module's write path through the exports: a client's
// write is taken over by fnReadData, applied to the output image at the
// next read, and written whole by one Write Multiple Registers request in
// the cycle after, repeated until the module accepts it.
#include <gtest/gtest.h>

#include "cycle_script.h"

namespace {

const char *const kReqRead = "11 03 00 61 00 02 97 45";

void ExpectWriteReq(Device &dev, int i, int want) { EXPECT_EQ(dev.data(i).WriteReq, want) << "WriteReq of DO " << i; }

TEST(PihtaPlugin, WriteOfTrueToDO17IsAReadModifyWriteOfBothRegisters) {
    // Outputs read as register 97 = 0x0001, register 98 = 0x0000; a write of
    // true (the Automation -1) to DO 17 goes out as 00 01 00 02.
    const auto read1 = Concat({Bits(0x01), Bits(0), Bits(0), Bits(0)});
    const auto with17 = Concat({Bits(0x01), Bits(0), Bits(0x02), Bits(0)});
    RunCycles(
        "pihta_drv", 0x11,
        {
            {{{kReqRead, 9, "11 03 04 00 01 00 00 BA 32"}}, {{0, 32, read1, 1}}},
            // The client writes; this cycle's fnReadData takes it over.
            {{{kReqRead, 9, "11 03 04 00 01 00 00 BA 32"}},
             {{0, 32, read1, 1}},
             [](Device &d) { RequestWrite(d, 17, -1); },
             [](Device &d) { ExpectWriteReq(d, 17, 0); }},
            // The next read applies it: DO 17 shows the requested state.
            {{{kReqRead, 9, "11 03 04 00 01 00 00 BA 32"}}, {{0, 32, with17, 1}}},
            // The write; its reply is not decoded and the tags keep the
            // time stamp of the read before it.
            {{{"11 10 00 61 00 02 04 00 01 00 02 B0 8A", 8, "11 10 00 61 00 02 12 86"}}, {{0, 32, with17, 1, true}}},
            // Reading again; the module confirms.
            {{{kReqRead, 9, "11 03 04 00 01 00 02 3B F3"}}, {{0, 32, with17, 1}}},
        });
}

TEST(PihtaPlugin, TwoWritesGoOutTogetherAndAFailedWriteIsRepeatedWithoutAReadBetween) {
    // Read: register 97 = 0x0000, register 98 = 0x8001 (DO 16, DO 31).
    const auto read = Concat({Bits(0), Bits(0), Bits(0x01), Bits(0x80)});
    // DO 0 set by a nonzero word, DO 31 cleared by a zero word.
    const auto written = Concat({Bits(0x01), Bits(0), Bits(0x01), Bits(0)});
    const char *const kWrite = "11 10 00 61 00 02 04 00 01 00 01 F0 8B";
    RunCycles("pihta_drv", 0x11,
              {
                  {{{kReqRead, 9, "11 03 04 00 00 80 01 4B F2"}}, {{0, 32, read, 1}}},
                  {{{kReqRead, 9, "11 03 04 00 00 80 01 4B F2"}},
                   {{0, 32, read, 1}},
                   [](Device &d) {
                       RequestWrite(d, 0, 1);
                       RequestWrite(d, 31, 0);
                   }},
                  {{{kReqRead, 9, "11 03 04 00 00 80 01 4B F2"}}, {{0, 32, written, 1}}},
                  // The write gets no reply: every output loses quality.
                  {{{kWrite, 8, ""}}, {{0, 32, written, 0, true}}},
                  // Sent again, no read in between; accepted this time.
                  {{{kWrite, 8, "11 10 00 61 00 02 12 86"}}, {{0, 32, written, 0, true}}},
                  {{{kReqRead, 9, "11 03 04 00 01 00 01 7B F2"}}, {{0, 32, written, 1}}},
              });
}

TEST(PihtaPlugin, WriteRequestsWaitForTheirTurn) {
    const auto none = std::vector<double>{0};
    const auto do3 = Concat({Bits(0x08), Bits(0), Bits(0), Bits(0)});
    RunCycles(
        "pihta_drv", 0x11,
        {
            {{{kReqRead, 9, "11 03 04 00 00 00 00 EB F2"}}, {{0, 32, none, 1}}},
            // WriteReq 1 is not a request; WriteReq 2 on DO 3 is taken over.
            {{{kReqRead, 9, "11 03 04 00 00 00 00 EB F2"}},
             {{0, 32, none, 1}},
             [](Device &d) {
                 RequestWrite(d, 5, 1, 1);
                 RequestWrite(d, 3, 1);
             },
             [](Device &d) {
                 ExpectWriteReq(d, 5, 1);
                 ExpectWriteReq(d, 3, 0);
             }},
            // The read fails: nothing is applied, and a second request for
            // DO 3 stays with the host while the first is pending.
            {{{kReqRead, 9, ""}},
             {{0, 32, none, 0, true}},
             [](Device &d) { RequestWrite(d, 3, 0); },
             [](Device &d) { ExpectWriteReq(d, 3, 2); }},
            // The read succeeds: the first write is applied and armed, and
            // the second is taken over.
            {{{kReqRead, 9, "11 03 04 00 00 00 00 EB F2"}},
             {{0, 32, do3, 1}},
             {},
             [](Device &d) {
                 ExpectWriteReq(d, 3, 0);
                 ExpectWriteReq(d, 5, 1);
             }},
            {{{"11 10 00 61 00 02 04 00 08 00 00 E1 49", 8, "11 10 00 61 00 02 12 86"}}, {{0, 32, do3, 1, true}}},
            // The read after the write applies the second request.
            {{{kReqRead, 9, "11 03 04 00 08 00 00 6A 30"}}, {{0, 32, none, 1}}},
            {{{"11 10 00 61 00 02 04 00 00 00 00 60 8B", 8, "11 10 00 61 00 02 12 86"}}, {{0, 32, none, 1, true}}},
            {{{kReqRead, 9, "11 03 04 00 00 00 00 EB F2"}}, {{0, 32, none, 1}}},
        });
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
