// The Vega plug-in through its exports: its framed request for various bus
// addresses, the decoding of the 120 tags from one reply, what a reply need
// not hold (positions 2 .. 8 carry nothing the protocol defines, and bytes
// after the closing delimiter are noise), and the replies that fail.
#include <gtest/gtest.h>

#include "cycle_script.h"

namespace {

// The reply content (unescaped frame bytes 2 .. 117) with word k at frame
// bytes 9 + 2k, 10 + 2k (low byte first) and the discrete inputs at 105 .. 107.
struct VegaContent {
    Frame bytes = Frame(116, 0);
    void Word(int k, uint16_t w) {
        bytes[static_cast<std::size_t>(7 + 2 * k)] = static_cast<uint8_t>(w & 0xFF);
        bytes[static_cast<std::size_t>(8 + 2 * k)] = static_cast<uint8_t>(w >> 8);
    }
    void FrameByte(int pos, uint8_t b) { bytes[static_cast<std::size_t>(pos - 2)] = b; }
};

VegaContent SampleContent() {
    VegaContent c;
    c.Word(0, 1000);    // E8 03
    c.Word(1, 0xFFFF);  // -1 as a signed word
    c.Word(2, 32000);   // 00 7D
    c.Word(3, 0x7FFF);
    c.Word(4, 31999);
    c.Word(5, 0x00C0);  // escaped on the line
    c.Word(6, 0xDBC0);  // two escaped bytes; -9280 as a signed word
    c.Word(47, 0x1234);
    c.FrameByte(105, 0xDB);  // +24V DI1..8, escaped on the line
    c.FrameByte(106, 0x01);  // +24V DI9
    c.FrameByte(107, 0x81);  // TTL DI1 and DI8
    // Bytes the driver does not use; positions 2 .. 8 stay 0.
    c.FrameByte(108, 0xC0);
    c.FrameByte(117, 0xDB);
    return c;
}

std::vector<double> SampleScaled() {
    std::vector<double> v(48, 0.0);
    v[0] = 0.916;
    v[1] = -0.000916;
    v[2] = 1024000000.0;
    v[3] = 1048544000.0;
    v[4] = 29.311084;
    v[5] = 0.175872;
    v[6] = -8.50048;
    v[47] = 4.268560;
    return v;
}

std::vector<double> SampleCodes() {
    std::vector<double> v(48, 0.0);
    v[0] = 1000;
    v[1] = 65535;
    v[2] = 32000;
    v[3] = 32767;
    v[4] = 31999;
    v[5] = 192;
    v[6] = 0xDBC0;
    v[47] = 0x1234;
    return v;
}

std::vector<TagExpect> SampleExpect(int quality, bool stampKept) {
    return {{0, 48, SampleScaled(), quality, stampKept},
            {48, 96, SampleCodes(), quality, stampKept},
            {96, 104, Bits(0x81), quality, stampKept},
            {104, 120, Concat({Bits(0xDB), Bits(0x01)}), quality, stampKept}};
}

const char *const kReq01 = "C0 00 01 50 00 DC C0";

TEST(VegaPlugin, RequestFramesAndTheirEscaping) {
    struct Case {
        int32_t modAddr;
        const char *request;
    };
    const Case cases[] = {
        {0x01, kReq01},
        {0xC0, "C0 00 DB DC 50 00 24 C0"},  // address escaped, one byte longer
        {0xDB, "C0 00 DB DD 50 00 AF C0"},
        {0xBD, "C0 00 BD 50 00 DB DD C0"},   // CRC 0xDB escaped
        {0x1C3, "C0 00 C3 50 00 DB DC C0"},  // low byte of ModAddr; CRC 0xC0 escaped
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.request);
        RunCycles("vega_drv", c.modAddr, {{{{c.request, 240, ""}}, {{0, 120, {0}, 0, true}}}});
    }
}

TEST(VegaPlugin, OneReplyRefreshesAllTagsWithOneTimeStamp) {
    const std::string reply = ToHex(VegaReply(SampleContent().bytes));
    RunCycles("vega_drv", 0x01, {{{{kReq01, 240, reply}}, SampleExpect(1, false), {}, [](Device &d) {
                                      for (int i = 1; i < 120; ++i) EXPECT_EQ(d.Stamp(i), d.Stamp(0)) << "tag " << i;
                                  }}});
}

TEST(VegaPlugin, PositionsTwoToEightAndBytesAfterTheFrameDoNotMatter) {
    // What an instrument (not only the project's simulator) may put in
    // positions 2 .. 8: zeros, the echo of address and command, another
    // address, anything.
    const struct {
        const char *what;
        Frame bytes;  // positions 2 .. 8
    } heads[] = {
        {"zeros", Hex("00 00 00 00 00 00 00")},
        {"address and command echoed", Hex("01 50 00 00 00 00 00")},
        {"another address", Hex("11 50 00 00 00 00 00")},
        {"delimiter and escape values", Hex("C0 DB C0 DB FF 7E 01")},
    };
    const char *const tails[] = {"", "00", "C0", "FF FF", "C0 00 01 50 00 DC C0"};
    for (const auto &h : heads) {
        VegaContent c = SampleContent();
        for (int pos = 2; pos <= 8; ++pos) c.FrameByte(pos, h.bytes[static_cast<std::size_t>(pos - 2)]);
        for (const char *tail : tails) {
            SCOPED_TRACE(std::string(h.what) + ", then \"" + tail + "\"");
            Frame reply = VegaReply(c.bytes);
            const Frame noise = Hex(tail);
            reply.insert(reply.end(), noise.begin(), noise.end());
            RunCycles("vega_drv", 0x01, {{{{kReq01, 240, ToHex(reply)}}, SampleExpect(1, false)}});
        }
    }
}

TEST(VegaPlugin, FailedRepliesClearEveryQualityAndKeepValues) {
    const Frame good = VegaReply(SampleContent().bytes);
    Frame badCrc = good;
    badCrc[20] ^= 0x01;
    Frame doubleStart = good;
    doubleStart[1] = 0xC0;
    // No closing delimiter before position 239.
    Frame unterminated(240, 0x01);
    unterminated[0] = 0xC0;
    unterminated[1] = 0x00;
    unterminated[239] = 0xC0;

    const Frame *const bads[] = {&badCrc, &doubleStart, &unterminated, nullptr};
    for (const Frame *bad : bads) {
        SCOPED_TRACE(bad ? ToHex(*bad).substr(0, 30) : std::string("no reply"));
        RunCycles("vega_drv", 0x01,
                  {{{{kReq01, 240, ToHex(good)}}, SampleExpect(1, false)},
                   {{{kReq01, 240, bad ? ToHex(*bad) : std::string()}}, SampleExpect(0, true)},
                   {{{kReq01, 240, ToHex(good)}}, SampleExpect(1, false)}});
    }
}

TEST(VegaPlugin, ASendFailureShowsTheCodeWithoutThePortHint) {
    testing::internal::CaptureStderr();
    RunCycles("vega_drv", 0x01, {{{{kReq01, 240, "", DRV_COM_SEND_FAILED}}, {{0, 120, {0}, 0, true}}}});
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("Ошибка запроса к устройству: 8001"), std::string::npos) << log;
    EXPECT_EQ(log.find("СОМ порт"), std::string::npos) << log;
}

TEST(VegaPlugin, NeverTakesAWriteOver) {
    RunCycles("vega_drv", 0x01,
              {{{{kReq01, 240, ""}},
                {{0, 120, {0}, 0, true}},
                [](Device &d) { RequestWrite(d, 100, 1); },
                [](Device &d) { EXPECT_EQ(d.data(100).WriteReq, 2); }}});
}

}  // namespace
