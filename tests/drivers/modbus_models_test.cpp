// The Modbus plug-ins through their exports: each model's requests in its
// poll order, the decoding of its replies, and what a failed request costs.
// Request frames and replies are golden vectors (CRC computed apart from the
// drivers).
#include <gtest/gtest.h>

#include "cycle_script.h"

namespace {

// Replies used by several cases.
const char *const kSokolValues1to7 = "11 04 10 00 01 00 02 00 03 00 04 00 05 00 06 00 07 FF FF 07 58";
const char *const kValues10to17 = "11 04 10 00 0A 00 0B 00 0C 00 0D 00 0E 00 0F 00 10 00 11 1C AB";
const char *const kWireBreaks05 = "11 02 01 05 65 4B";

const char *const kReqSB = "11 04 00 00 00 08 F3 5C";
const char *const kReqSA = "11 02 00 80 00 08 7A B4";
const char *const kReqBC = "11 04 00 08 00 08 72 9E";
const char *const kReqBD = "11 03 00 00 00 02 C6 9B";
const char *const kReqOA = "11 04 00 00 00 03 B2 9B";
const char *const kReqKC = "11 04 00 40 00 10 F2 82";
const char *const kReqKD = "11 03 00 33 00 01 76 95";

const std::vector<double> k1to7and65535{1, 2, 3, 4, 5, 6, 7, 65535};
const std::vector<double> k10to17{10, 11, 12, 13, 14, 15, 16, 17};

TEST(SokolPlugin, RegistersFirstThenWireBreaks) {
    RunCycles("sokol_drv", 0x11,
              {{{{kReqSB, 21, kSokolValues1to7}, {kReqSA, 6, kWireBreaks05}},
                // S-A data byte 0x05: Обрыв IN1 and Обрыв IN3 set.
                {{0, 8, {1, 0, 1, 0, 0, 0, 0, 0}, 1}, {8, 16, k1to7and65535, 1}}}});
}

TEST(SokolPlugin, AddressIsTheLowByteOfModAddrAndAnUnansweredCycleFailsEverything) {
    // ModAddr 300 goes out as 0x2C; nothing arrives, so every tag stays stale
    // with its creation value and time.
    RunCycles("sokol_drv", 300,
              {{{{"2C 04 00 00 00 08 F7 B1", 21, ""}, {"2C 02 00 80 00 08 7E 59", 6, ""}}, {{0, 16, {0}, 0, true}}}});
}

TEST(SokolPlugin, AFailedRequestCostsOnlyItsOwnTags) {
    RunCycles("sokol_drv", 0x11,
              {
                  {{{kReqSB, 21, kSokolValues1to7}, {kReqSA, 6, kWireBreaks05}},
                   {{0, 8, Bits(0x05), 1}, {8, 16, k1to7and65535, 1}}},
                  // Register reply with a broken CRC: IN1..IN8 keep value and
                  // time stamp, lose quality. The wire-break reply comes from
                  // another address with a good CRC: it is not this
                  // instrument's, and the wire breaks lose quality too.
                  {{{kReqSB, 21, "11 04 10 00 01 00 02 00 03 00 04 00 05 00 06 00 07 FF FF 07 59"},
                    {kReqSA, 6, "22 02 01 05 6A 0F"}},
                   {{0, 8, Bits(0x05), 0, true}, {8, 16, k1to7and65535, 0, true}}},
                  // Next cycle restores quality.
                  {{{kReqSB, 21, kValues10to17}, {kReqSA, 6, "11 02 01 05 65 4B"}},
                   {{0, 8, Bits(0x05), 1}, {8, 16, k10to17, 1}}},
              });
}

TEST(BerkutPlugin, WireBreaksFirstThenValuesCountersAndDiscreteInputs) {
    // B-D data 12 34 56 78: DI 0..7 are the bits of 0x56, DI 8..15 of 0x34,
    // DI 16..23 of 0x12; 0x78 is ignored.
    RunCycles("berkut_drv", 0x11,
              {{{{kReqSA, 6, kWireBreaks05},
                 {kReqSB, 21, kValues10to17},
                 {kReqBC, 21, kSokolValues1to7},
                 {kReqBD, 9, "11 03 04 12 34 56 78 90 C6"}},
                {{0, 8, Bits(0x05), 1},
                 {8, 16, k10to17, 1},
                 {16, 24, k1to7and65535, 1},
                 {24, 48, Concat({Bits(0x56), Bits(0x34), Bits(0x12)}), 1}}}});
}

TEST(BerkutPlugin, AnExceptionReplyWithAGoodCrcFails) {
    RunCycles("berkut_drv", 0x11,
              {
                  {{{kReqSA, 6, kWireBreaks05},
                    {kReqSB, 21, kValues10to17},
                    {kReqBC, 21, kSokolValues1to7},
                    {kReqBD, 9, "11 03 04 12 34 56 78 90 C6"}},
                   {{24, 48, Concat({Bits(0x56), Bits(0x34), Bits(0x12)}), 1}}},
                  // Function code 0x83: exception to code 3, CRC right.
                  {{{kReqSA, 6, kWireBreaks05},
                    {kReqSB, 21, kValues10to17},
                    {kReqBC, 21, kSokolValues1to7},
                    {kReqBD, 9, "11 83 04 12 34 56 78 8F 06"}},
                   {{0, 24, {}, 1}, {24, 48, Concat({Bits(0x56), Bits(0x34), Bits(0x12)}), 0, true}}},
              });
}

TEST(OrlanPlugin, CountsAndFrequency) {
    RunCycles("orlan_drv", 0x11,
              {
                  // HighTime 0x00E1, LowTime 0, EdgeCount 1: T = 14 745 600, e = 2.
                  {{{kReqOA, 11, "11 04 06 00 E1 00 00 00 01 D0 85"}}, {{0, 4, {0xE1, 0, 1, 2.0}, 1}}},
                  // T = 65536, e = 4: 4 * 14 745 600 / 65536 = 900.
                  {{{kReqOA, 11, "11 04 06 00 01 00 00 00 03 D0 92"}}, {{0, 4, {1, 0, 3, 900.0}, 1}}},
                  // Time count 0: the counts update, the frequency keeps its value.
                  {{{kReqOA, 11, "11 04 06 00 00 00 00 00 05 6D 50"}}, {{0, 4, {0, 0, 5, 900.0}, 1}}},
                  // Edge count 0 with a time count: frequency 0.
                  {{{kReqOA, 11, "11 04 06 00 00 00 10 00 00 AC 96"}}, {{0, 4, {0, 0x10, 0, 0.0}, 1}}},
                  // The largest edge count does not wrap: e = 65536.
                  {{{kReqOA, 11, "11 04 06 00 E1 00 00 FF FF 10 F5"}}, {{0, 4, {0xE1, 0, 65535, 65536.0}, 1}}},
                  // No reply: all four stale, values kept.
                  {{{kReqOA, 11, ""}}, {{0, 4, {0xE1, 0, 65535, 65536.0}, 0, true}}},
              });
}

TEST(KedrPlugin, CountersThenInputs) {
    // Holding register 51 = 0x8001: DI 0 and DI 15.
    std::vector<double> counters;
    for (int i = 0; i < 15; ++i) counters.push_back(i);
    counters.push_back(65535);
    RunCycles("kedr_drv", 0x11,
              {{{{kReqKC, 37,
                  "11 04 20 00 00 00 01 00 02 00 03 00 04 00 05 00 06 00 07 00 08 00 09 00 0A 00 0B 00 0C 00 0D 00 0E "
                  "FF FF 19 3E"},
                 {kReqKD, 7, "11 03 02 80 01 D9 87"}},
                {{0, 16, Concat({Bits(0x01), Bits(0x80)}), 1}, {16, 32, counters, 1}}}});
}

size_t Occurrences(const std::string &text, const std::string &part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

TEST(KedrPlugin, ARunOfSendFailuresShowsOneMessageAndTheRequestStillReadsTheLine) {
    // pSend fails on K-C: the operator is told (stderr here, no GUI), the
    // driver still calls pReceipt, finds nothing and marks the counters
    // stale. K-D's pSend fails too, with another code, but its reply is
    // there and is used. The run goes on for a second cycle without a
    // second message; a cycle whose sends go through ends it (logged), and
    // the next failure starts a new run with its message.
    std::vector<double> counters;
    for (int i = 0; i < 15; ++i) counters.push_back(i);
    counters.push_back(65535);
    const std::string kc = "11 04 20 00 00 00 01 00 02 00 03 00 04 00 05 00 06 00 07 00 08 00 09 00 0A 00 0B 00 0C "
                           "00 0D 00 0E FF FF 19 3E";
    const std::string kd = "11 03 02 80 01 D9 87";
    const auto di = Concat({Bits(0x01), Bits(0x80)});
    // The counters keep what they last held, without quality.
    auto failing = [&](std::vector<double> held) {
        return Cycle{{{kReqKC, 37, "", DRV_COM_SEND_FAILED}, {kReqKD, 7, kd, DRV_COM_NO_REPLY}},
                     {{0, 16, di, 1}, {16, 32, held, 0, true}}};
    };
    testing::internal::CaptureStderr();
    RunCycles("kedr_drv", 0x11,
              {failing({0}), failing({0}),
               Cycle{{{kReqKC, 37, kc}, {kReqKD, 7, kd}}, {{0, 16, di, 1}, {16, 32, counters, 1}}}, failing(counters)});
    const std::string log = testing::internal::GetCapturedStderr();
    const std::string hint = std::string("\n    Если вы используете виртуальный СОМ порт,\n") +
                             "то возможно у вас не подключен парный ему порт.\n";
    EXPECT_EQ(Occurrences(log, "Ошибка запроса к устройству: 8001" + hint), 2u) << log;
    EXPECT_EQ(Occurrences(log, "Ошибка запроса к устройству: 8004"), 0u) << log;
    EXPECT_EQ(Occurrences(log, "COM1, адрес 17: устройство снова отвечает (неудачных запросов: 4)"), 1u) << log;
}

TEST(ModbusPlugins, ASilentLineGivesNoMessage) {
    testing::internal::CaptureStderr();
    RunCycles("kedr_drv", 0x11, {{{{kReqKC, 37, ""}, {kReqKD, 7, ""}}, {{0, 32, {0}, 0, true}}}});
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

}  // namespace
