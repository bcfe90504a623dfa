// The termios record built for every line setting, checked as data, and what
// a pseudo-terminal takes of it.
#include <gtest/gtest.h>

#include "serial_fixture.h"
#include "tty_config.h"

namespace {

using namespace serial;
using namespace serial::tty;

constexpr uint32_t kFraming = kCSize | kParEnb | kParOdd | kCMSPar | kCStopB;

// A record as a freshly opened tty reports it: canonical, echoing, with
// output processing, and with flow control that someone set outside.
TtyConfig Cooked() {
    TtyConfig c;
    c.c_iflag = kICRNL | kIXon | kIXoff | kIXAny | kBrkInt | kIStrip | kInLCR | kIgnCR | kParMrk;
    c.c_oflag = kOPost | 0x4;  // OPOST | ONLCR
    c.c_cflag = 0xd /* B9600 */ | 0x20 /* CS7 */ | kParEnb | kCRtsCts | 0x400 /* HUPCL */;
    c.c_lflag = kISig | kICanon | kEcho | kEchoNL | kIExten | 0x10 /* ECHOE */;
    c.c_cc[kVMin] = 0;
    c.c_cc[kVTime] = 5;
    c.c_ispeed = c.c_ospeed = 9600;
    return c;
}

TEST(LineConfig, EveryBaudRateBecomesItsCodeOrBother) {
    struct Case {
        uint32_t speed, code;
    };
    const Case cases[] = {
        {110, 0x3},       {300, 0x7},        {600, 0x8},       {1200, 0x9},       {2400, 0xb},      {4800, 0xc},
        {9600, 0xd},      {14400, kBOther},  {19200, 0xe},     {38400, 0xf},      {56000, kBOther}, {57600, 0x1001},
        {115200, 0x1002}, {128000, kBOther}, {230400, 0x1003}, {256000, kBOther}, {921600, 0x1007},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.speed);
        TtyConfig out;
        ASSERT_EQ(BuildLineConfig(Cooked(), {c.speed, 0, 0}, false, &out), LineError::None);
        EXPECT_EQ(out.c_cflag & (kCBaud | kCIBaud), c.code);  // CIBAUD 0: input at the output rate
        EXPECT_EQ(out.c_ospeed, c.speed);
        EXPECT_EQ(out.c_ispeed, c.speed);
        EXPECT_EQ(BaudCode(c.speed), c.code);
    }
}

TEST(LineConfig, ParityAndStopBitsOnAUart) {
    struct Case {
        uint8_t parity, stopBits;
        uint32_t framing;
    };
    const Case cases[] = {
        {0, 0, kCS8},
        {1, 0, kCS8 | kParEnb | kParOdd},
        {2, 0, kCS8 | kParEnb},
        {3, 0, kCS8 | kParEnb | kParOdd | kCMSPar},  // mark
        {4, 0, kCS8 | kParEnb | kCMSPar},            // space
        {0, 2, kCS8 | kCStopB},
        {1, 2, kCS8 | kParEnb | kParOdd | kCStopB},
        {2, 2, kCS8 | kParEnb | kCStopB},
        {3, 2, kCS8 | kParEnb | kParOdd | kCMSPar | kCStopB},
        {4, 2, kCS8 | kParEnb | kCMSPar | kCStopB},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "parity " << int(c.parity) << " stop " << int(c.stopBits));
        TtyConfig out;
        ASSERT_EQ(BuildLineConfig(Cooked(), {9600, c.parity, c.stopBits}, false, &out), LineError::None);
        EXPECT_EQ(out.c_cflag & kFraming, c.framing);
        // A pseudo-terminal gets the same record without parity.
        TtyConfig onPty;
        ASSERT_EQ(BuildLineConfig(Cooked(), {9600, c.parity, c.stopBits}, true, &onPty), LineError::None);
        EXPECT_EQ(onPty.c_cflag & kFraming, c.framing & (kCS8 | kCStopB));
    }
}

TEST(LineConfig, RefusesWhatNoLineCanCarry) {
    struct Case {
        LineSettings s;
        LineError error;
    };
    const Case cases[] = {
        {{9600, 0, 1}, LineError::StopBits},  // one and a half with 8 data bits
        {{9600, 2, 1}, LineError::StopBits}, {{9600, 0, 3}, LineError::StopBits},
        {{9600, 5, 0}, LineError::Parity},   {{0, 0, 0}, LineError::Speed},  // B0 would hang the line up
    };
    for (const Case &c : cases) {
        for (bool pty : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.s.speed << "/" << int(c.s.parity) << "/" << int(c.s.stopBits)
                                            << (pty ? " pty" : " uart"));
            TtyConfig out;
            out.c_cflag = 0xdeadbeef;
            EXPECT_EQ(BuildLineConfig(Cooked(), c.s, pty, &out), c.error);
            EXPECT_EQ(out.c_cflag, 0xdeadbeefu) << "nothing is built for a refused setting";
        }
    }
}

TEST(LineConfig, RawModeKeepsOutsideFlowControl) {
    TtyConfig out;
    ASSERT_EQ(BuildLineConfig(Cooked(), {19200, 2, 0}, false, &out), LineError::None);
    EXPECT_EQ(out.c_lflag & (kICanon | kEcho | kEchoNL | kISig | kIExten), 0u);
    EXPECT_EQ(out.c_oflag & kOPost, 0u);
    EXPECT_EQ(out.c_iflag & (kICRNL | kInLCR | kIgnCR | kIStrip | kParMrk | kBrkInt), 0u);
    EXPECT_EQ(out.c_cflag & (kCRead | kCLocal), kCRead | kCLocal);
    EXPECT_EQ(out.c_cc[kVMin], 1);
    EXPECT_EQ(out.c_cc[kVTime], 0);
    // Flow control made outside the program survives.
    EXPECT_TRUE(out.c_cflag & kCRtsCts);
    EXPECT_EQ(out.c_iflag & (kIXon | kIXoff | kIXAny), kIXon | kIXoff | kIXAny);
    // IXON alone is every tty's default, not a choice: binary frames would
    // lose their 0x11 and 0x13 bytes to it.
    TtyConfig kernelDefault = Cooked();
    kernelDefault.c_iflag &= ~kIXoff;
    ASSERT_EQ(BuildLineConfig(kernelDefault, {19200, 2, 0}, false, &out), LineError::None);
    EXPECT_EQ(out.c_iflag & (kIXon | kIXoff | kIXAny), 0u);
    EXPECT_TRUE(out.c_cflag & kCRtsCts);
    // And where there was none, none is added.
    TtyConfig plain = Cooked();
    plain.c_cflag &= ~kCRtsCts;
    plain.c_iflag &= ~(kIXon | kIXoff | kIXAny);
    ASSERT_EQ(BuildLineConfig(plain, {19200, 2, 0}, false, &out), LineError::None);
    EXPECT_FALSE(out.c_cflag & kCRtsCts);
    EXPECT_EQ(out.c_iflag & (kIXon | kIXoff | kIXAny), 0u);
}

TEST(LineConfig, TakenWithinWhatADividerReaches) {
    TtyConfig wanted;
    ASSERT_EQ(BuildLineConfig(Cooked(), {56000, 2, 2}, false, &wanted), LineError::None);
    TtyConfig got = wanted;
    EXPECT_TRUE(ConfigTaken(wanted, got));
    got.c_ospeed = 57600;  // the nearest rate of a 1.8432 MHz UART
    EXPECT_TRUE(ConfigTaken(wanted, got));
    got.c_ospeed = 38400;
    EXPECT_FALSE(ConfigTaken(wanted, got));
    got = wanted;
    got.c_cflag &= ~kParEnb;  // a UART that dropped the parity
    EXPECT_FALSE(ConfigTaken(wanted, got));
}

TEST(LineConfig, APtyTakesTheRecordBuiltForIt) {
    serialtest::Pty pty;
    ASSERT_TRUE(pty.ok());
    EXPECT_TRUE(IsPty(pty.slave()));
    TtyConfig current;
    ASSERT_TRUE(ReadTtyConfig(pty.slave(), &current));
    const LineSettings settings[] = {{14400, 3, 2}, {56000, 1, 0}, {9600, 4, 2}, {115200, 2, 0}};
    for (const LineSettings &s : settings) {
        SCOPED_TRACE(s.speed);
        TtyConfig wanted, got;
        ASSERT_EQ(BuildLineConfig(current, s, true, &wanted), LineError::None);
        ASSERT_TRUE(WriteTtyConfig(pty.slave(), wanted));
        ASSERT_TRUE(ReadTtyConfig(pty.slave(), &got));
        EXPECT_TRUE(ConfigTaken(wanted, got));
        EXPECT_EQ(got.c_ospeed, s.speed);
    }
    const int devnull = open("/dev/null", O_RDWR);
    EXPECT_FALSE(IsPty(devnull));
    close(devnull);
}

}  // namespace
