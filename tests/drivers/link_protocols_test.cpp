// The two link layers on their own: CRCs against published check values and
// vectors computed apart from the drivers, the Modbus transaction's
// acceptance rules, and the Vega framing functions at their boundaries.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "cmbprot.h"
#include "cvegaprot.h"
#include "frames.h"
#include "scripted_link.h"

namespace {

// Subclasses CMBProt so the test can fill TxBuf and call Request on a bare protocol object.
struct MBProbe : CMBProt {
    // Loads a request (function code onward) and runs it.
    bool Run(ScriptedLink &line, const Frame &body, uint8_t n, uint8_t r) {
        // Filling with 0xAA makes any byte past the body show up in the sent frame; byte 0 is not
        // written here, and the sent frames show it carrying the address.
        std::memset(TxBuf, 0xAA, 16);
        std::memcpy(TxBuf + 1, body.data(), body.size());
        // n is the sent frame's length with CRC (8 in every case); r is the reply length announced
        // to the link, checked against sent.expected and pReceipt.
        return Request(line.link(), n, r);
    }
};

TEST(ModbusCrc, GoldenVectors) {
    struct Case {
        const char *frame;  // data followed by its CRC, low byte first
    };
    const Case cases[] = {
        {"01 03 00 00 00 01 84 0A"},
        {"11 03 00 61 00 02 97 45"},
        {"11 10 00 61 00 02 04 00 01 00 02 B0 8A"},
        {"11 04 20 00 00 00 01 00 02 00 03 00 04 00 05 00 06 00 07 00 08 00 09 00 0A 00 0B 00 0C 00 0D 00 0E FF FF 19 3E"},
    };
    for (const auto &c : cases) {
        const Frame f = Hex(c.frame);
        const Frame data(f.begin(), f.end() - 2);
        // The last two bytes are the CRC, low byte first.
        const uint16_t want = static_cast<uint16_t>(f[f.size() - 2] | (f[f.size() - 1] << 8));
        // CRC16 takes a uint8_t length, so these frames stay well under 256 bytes.
        EXPECT_EQ(CMBProt::CRC16(data.data(), static_cast<uint8_t>(data.size())), want) << c.frame;
        EXPECT_EQ(TestCrc16(data), want) << "the tests' own CRC: " << c.frame;
    }
    // CRC-16/MODBUS check value.
    const Frame digits = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    EXPECT_EQ(CMBProt::CRC16(digits.data(), 9), 0x4B37);
}

TEST(ModbusRequest, FramesTheRequestAndJudgesTheReply) {
    struct Case {
        const char *title;
        int32_t modAddr;
        const char *body;  // function code onward, without CRC
        uint8_t n, r;
        const char *sent;
        const char *reply;
        uint16_t sendStatus;
        bool ok;
    };
    const Case cases[] = {
        {"request gets its CRC", 1, "03 00 00 00 01", 8, 7, "01 03 00 00 00 01 84 0A", "01 03 02 12 34 B5 33", 0, true},
        {"low byte of ModAddr", 300, "03 00 00 00 01", 8, 7, "2C 03 00 00 00 01 82 77", "2C 03 02 12 34 19 35", 0,
         true},
        {"other address, good CRC", 1, "03 00 00 00 01", 8, 7, "01 03 00 00 00 01 84 0A", "07 03 02 12 34 3D 33", 0,
         false},
        {"other function, good CRC", 1, "03 00 00 00 01", 8, 7, "01 03 00 00 00 01 84 0A", "01 04 02 12 34 B4 47", 0,
         false},
        {"byte count not the one asked, good CRC", 1, "03 00 00 00 01", 8, 7, "01 03 00 00 00 01 84 0A",
         "01 03 03 12 34 E4 F3", 0, false},
        {"write echoed", 1, "06 00 61 00 FF", 8, 8, "01 06 00 61 00 FF 98 54", "01 06 00 61 00 FF 98 54", 0, true},
        {"write echo of another register", 1, "06 00 61 00 FF", 8, 8, "01 06 00 61 00 FF 98 54",
         "01 06 00 62 00 FF 68 54", 0, false},
        {"exception, good CRC: fails", 1, "03 00 00 00 01", 8, 7, "01 03 00 00 00 01 84 0A", "01 83 02 12 34 9C F3", 0,
         false},
        {"bad CRC", 1, "03 00 00 00 01", 8, 7, "01 03 00 00 00 01 84 0A", "01 03 02 12 34 B5 34", 0, false},
        {"short reply", 1, "03 00 00 00 01", 8, 7, "01 03 00 00 00 01 84 0A", "01 03 02 12 34", 0, false},
        {"nothing", 1, "03 00 00 00 01", 8, 7, "01 03 00 00 00 01 84 0A", "", 0, false},
        {"send failed, reply there anyway", 1, "03 00 00 00 01", 8, 7, "01 03 00 00 00 01 84 0A",
         "01 03 02 12 34 B5 33", DRV_COM_SEND_FAILED, true},
    };
    for (const auto &c : cases) {
        // Example from "low byte of ModAddr": 300 is 0x12C, so 0x2C leads the sent frame and must
        // lead the reply.
        SCOPED_TRACE(c.title);
        ScriptedLink line(c.modAddr);
        line.Queue(Reply{Hex(c.reply), c.sendStatus});
        MBProbe mb;
        // A nonzero send status must log to stderr and a zero one must log nothing, even when the
        // reply is good, as in the last case.
        testing::internal::CaptureStderr();
        EXPECT_EQ(mb.Run(line, Hex(c.body), c.n, c.r), c.ok);
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(log.empty(), c.sendStatus == 0) << log;
        const auto sent = line.Sent();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(ToHex(sent[0].bytes), ToHex(Hex(c.sent)));
        EXPECT_EQ(sent[0].expected, c.r);
        // Exactly one receipt, always for r bytes, even when nothing or too little arrives.
        EXPECT_EQ(line.ReceiptCounts(), std::vector<uint32_t>{c.r});
    }
}

TEST(ModbusRequest, SendFailureText) {
    EXPECT_EQ(CMBProt::SendFailureText(0x8001),
              "Ошибка запроса к устройству: 8001\n    Если вы используете виртуальный СОМ порт,\n"
              "то возможно у вас не подключен парный ему порт.\n");
    // The first 57 bytes are the prefix up to the code, 48 of them from two-byte letters; 0x1F
    // prints as 001F, four uppercase digits.
    EXPECT_EQ(CMBProt::SendFailureText(0x1F).substr(0, 57), "Ошибка запроса к устройству: 001F");
    // The Vega text is the first line alone, without the virtual-port hint.
    EXPECT_EQ(CVegaProt::SendFailureText(0x8004), "Ошибка запроса к устройству: 8004");
}

TEST(VegaCrc, CheckValueAndTheTestsOwnBitwiseForm) {
    const uint8_t digits[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    EXPECT_EQ(CVegaProt::CRC8(digits, 0, 9), 0xA1);
    EXPECT_EQ(TestCrc8(digits, 9), 0xA1);
    // Range arguments: only buffer[from .. to-1].
    EXPECT_EQ(CVegaProt::CRC8(digits, 3, 3), 0x00);
    uint8_t all[256];
    // The pattern runs through varied byte values, so the range 2..199 is checked against the
    // bitwise form on the same 198 bytes.
    for (int i = 0; i < 256; ++i) all[i] = static_cast<uint8_t>(i * 7 + 3);
    EXPECT_EQ(CVegaProt::CRC8(all, 2, 200), TestCrc8(all + 2, 198));
}

TEST(VegaFraming, EscapeAndUnescape) {
    struct Case {
        const char *plain;
        const char *stuffed;
    };
    const Case cases[] = {
        {"01 50 00 DC", "01 50 00 DC"},
        {"C0 50 00 24", "DB DC 50 00 24"},
        {"BD 50 00 DB", "BD 50 00 DB DD"},
        {"DB 50 00 C0", "DB DD 50 00 DB DC"},
    };
    for (const auto &c : cases) {
        const Frame plain = Hex(c.plain);
        uint8_t out[16];
        std::memset(out, 0xEE, sizeof out);
        // The returned length is the stuffed size plus 2: "C0 50 00 24" stuffs to 5 bytes and
        // returns 7; only the stuffed bytes of out are compared.
        const uint8_t len = CVegaProt::Escape(plain.data(), out, static_cast<uint8_t>(plain.size()));
        const Frame stuffed = Hex(c.stuffed);
        EXPECT_EQ(len, stuffed.size() + 2) << c.plain;
        EXPECT_EQ(ToHex(Frame(out, out + stuffed.size())), ToHex(stuffed));
    }
    // Unescape works on whole frames, delimiters copied like data; a lone
    // 0xDB is copied; the area after the frame is zero.
    const Frame raw = Hex("C0 00 DB DC 11 DB DD DB 22 DB C0");
    uint8_t area[240];
    std::memset(area, 0xEE, sizeof area);
    CVegaProt::Unescape(raw.data(), area, static_cast<int>(raw.size()));
    // Trace: DB DC becomes C0, DB DD becomes DB, and the DB before 22 and before the final C0 is
    // copied, so 11 raw bytes give 9.
    EXPECT_EQ(ToHex(Frame(area, area + 9)), "C0 00 C0 11 DB DB 22 DB C0");
    // 240 - 9 = 231 bytes after the frame, all zero.
    EXPECT_EQ(std::count(area + 9, area + 240, 0), 231);
}

TEST(VegaFraming, ReplyVerdicts) {
    // The host's buffer: 240 bytes, zeros past what arrived.
    auto judge = [](const Frame &arrived) {
        uint8_t buffer[256] = {};
        // At most 240 bytes are copied into a zeroed buffer, as the host's buffer holds them.
        std::copy(arrived.begin(), arrived.begin() + std::min<std::ptrdiff_t>(arrived.size(), 240), buffer);
        uint8_t frame[240];
        return frames::CheckVegaReply(buffer, frame);
    };
    const Frame zeros(116, 0);
    // CRC8 of zeros is 0, so nothing needs stuffing and good is 120 bytes, its closing C0 at index
    // 119.
    const Frame good = VegaReply(zeros);
    auto with = [&](Frame f, const char *tail) {
        const Frame t = Hex(tail);
        f.insert(f.end(), t.begin(), t.end());
        return f;
    };
    Frame badCrc = good;
    // Byte 50 lies inside the zero content, so the CRC fails while both delimiters stay in place.
    badCrc[50] = 0x01;
    const struct {
        const char *what;
        Frame arrived;
        frames::Verdict verdict;
    } cases[] = {
        {"zeros in 2 .. 8, as an instrument may send", good, frames::Verdict::Good},
        {"noise after the closing delimiter", with(good, "C0 5A"), frames::Verdict::Good},
        {"a second frame after it", with(good, "C0 00 01 50 00 DC C0"), frames::Verdict::Good},
        {"bad CRC", badCrc, frames::Verdict::Corrupt},
        {"cut before its closing delimiter", Frame(good.begin(), good.end() - 1), frames::Verdict::Corrupt},
        {"nothing", Frame{}, frames::Verdict::NoReply},
    };
    for (const auto &c : cases) EXPECT_EQ(judge(c.arrived), c.verdict) << c.what;
}

TEST(VegaFraming, FrameLengthBoundaries) {
    uint8_t buf[256] = {};
    buf[0] = 0xC0;
    buf[1] = 0x00;
    buf[119] = 0xC0;
    // The length counts both delimiters: a closing C0 at index i gives i + 1.
    EXPECT_EQ(CVegaProt::FrameLength(buf), 120);
    buf[119] = 0;
    buf[238] = 0xC0;
    EXPECT_EQ(CVegaProt::FrameLength(buf), 239) << "closing delimiter at 238 is the last allowed";
    buf[238] = 0;
    buf[239] = 0xC0;
    EXPECT_EQ(CVegaProt::FrameLength(buf), -2) << "closing delimiter at 239";
    buf[239] = 0;
    EXPECT_EQ(CVegaProt::FrameLength(buf), -2) << "no closing delimiter";
    buf[2] = 0xC0;
    // C0 00 C0, the shortest frame the function accepts.
    EXPECT_EQ(CVegaProt::FrameLength(buf), 3) << "an empty frame";
    buf[1] = 0xC0;
    // A C0 at index 1 or a missing C0 at index 0 gives -1, which is checked before any search for
    // the closing delimiter.
    EXPECT_EQ(CVegaProt::FrameLength(buf), -1) << "C0 C0";
    buf[0] = 0x00;
    buf[1] = 0x00;
    EXPECT_EQ(CVegaProt::FrameLength(buf), -1) << "no opening delimiter";
}

}  // namespace
