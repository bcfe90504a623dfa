// Line settings as termios data. A port's settings (baud rate, parity, stop
// bits, in the codes the configuration stores) become one termios2 record,
// built from the record the tty reported so that settings made outside the
// program — flow control above all — survive. Building is pure and checked
// as data; reading and writing the record are the only calls on the tty.
#pragma once

#include <cstdint>

namespace serial {

// Parity codes: 0 none, 1 odd, 2 even, 3 mark, 4 space.
// Stop-bit codes: 0 one, 1 one and a half, 2 two.
struct LineSettings {
    uint32_t speed = 9600;
    uint8_t parity = 0;
    uint8_t stopBits = 0;
};

// The kernel's termios2, field for field, without its header.
struct TtyConfig {
    uint32_t c_iflag = 0;
    uint32_t c_oflag = 0;
    uint32_t c_cflag = 0;
    uint32_t c_lflag = 0;
    uint8_t c_line = 0;
    uint8_t c_cc[19] = {};
    uint32_t c_ispeed = 0;
    uint32_t c_ospeed = 0;
};

// The kernel's flag values this layer uses (checked against its headers).
namespace tty {
// c_iflag
constexpr uint32_t kIgnBrk = 0x001, kBrkInt = 0x002, kParMrk = 0x008, kIStrip = 0x020, kInLCR = 0x040, kIgnCR = 0x080,
                   kICRNL = 0x100, kIUCLC = 0x200, kIXon = 0x400, kIXAny = 0x800, kIXoff = 0x1000;
// c_oflag
constexpr uint32_t kOPost = 0x01;
// c_cflag
constexpr uint32_t kCBaud = 0x0000100f, kCSize = 0x30, kCS8 = 0x30, kCStopB = 0x40, kCRead = 0x80, kParEnb = 0x100,
                   kParOdd = 0x200, kCLocal = 0x800, kBOther = 0x1000, kCIBaud = 0x100f0000, kCMSPar = 0x40000000,
                   kCRtsCts = 0x80000000;
// c_lflag
constexpr uint32_t kISig = 0x01, kICanon = 0x02, kEcho = 0x08, kEchoNL = 0x40, kIExten = 0x8000;
// c_cc indices
constexpr int kVTime = 5, kVMin = 6;
}  // namespace tty

enum class LineError {
    None,
    Speed,     // 0 would hang the line up
    Parity,    // a code above 4
    StopBits,  // one and a half (invalid with 8 data bits) or a code above 2
};

// [any] The B-constant of a baud rate, or tty::kBOther when it has none.
uint32_t BaudCode(uint32_t speed);

// [any] The record for settings s, built from the tty's current record:
// raw binary mode (no canonical input, echo, signals, CR/LF translation,
// output processing; reads return what is there), 8 data bits, the receiver
// on, modem lines ignored, the baud rate (a B-constant where one exists,
// else BOTHER with the rate itself), parity and stop bits. Flow control
// (CRTSCTS, IXON, IXOFF) stays as it was, except IXON alone: that is the
// kernel's default for every tty, not a setting anyone made, and it would
// swallow 0x11 and 0x13 in binary frames. For a pseudo-terminal, which
// carries no framing, parity is left off: it refuses or drops it.
LineError BuildLineConfig(const TtyConfig &current, const LineSettings &s, bool pty, TtyConfig *out);

// [any] True when the tty took what was asked: data bits, parity, stop bits
// exactly, and a baud rate within 5 % (what a UART's divider can reach).
bool ConfigTaken(const TtyConfig &wanted, const TtyConfig &got);

// [any] Read and write the tty's record. False with errno set on failure.
bool ReadTtyConfig(int fd, TtyConfig *cfg);
bool WriteTtyConfig(int fd, const TtyConfig &cfg);

// [any] True for a pseudo-terminal's slave side (Unix98 majors 136 to 143).
bool IsPty(int fd);

}  // namespace serial
