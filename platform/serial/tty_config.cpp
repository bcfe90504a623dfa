// Only the kernel's own termios2 header is used here; glibc's <termios.h>
// declares a different struct termios of the same name.
#include "tty_config.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstddef>
#include <cstring>

namespace serial {

static_assert(sizeof(TtyConfig) == sizeof(struct termios2), "TtyConfig mirrors termios2");
static_assert(offsetof(TtyConfig, c_cc) == offsetof(struct termios2, c_cc));
static_assert(offsetof(TtyConfig, c_ispeed) == offsetof(struct termios2, c_ispeed));
static_assert(sizeof(TtyConfig::c_cc) == NCCS);
static_assert(tty::kIgnBrk == IGNBRK && tty::kBrkInt == BRKINT && tty::kParMrk == PARMRK && tty::kIStrip == ISTRIP &&
              tty::kInLCR == INLCR && tty::kIgnCR == IGNCR && tty::kICRNL == ICRNL && tty::kIUCLC == IUCLC &&
              tty::kIXon == IXON && tty::kIXAny == IXANY && tty::kIXoff == IXOFF);
static_assert(tty::kOPost == OPOST);
static_assert(tty::kCBaud == CBAUD && tty::kCSize == CSIZE && tty::kCS8 == CS8 && tty::kCStopB == CSTOPB &&
              tty::kCRead == CREAD && tty::kParEnb == PARENB && tty::kParOdd == PARODD && tty::kCLocal == CLOCAL &&
              tty::kBOther == BOTHER && tty::kCIBaud == CIBAUD && tty::kCMSPar == CMSPAR && tty::kCRtsCts == CRTSCTS);
static_assert(tty::kISig == ISIG && tty::kICanon == ICANON && tty::kEcho == ECHO && tty::kEchoNL == ECHONL &&
              tty::kIExten == IEXTEN);
static_assert(tty::kVTime == VTIME && tty::kVMin == VMIN);

uint32_t BaudCode(uint32_t speed) {
    struct Rate {
        uint32_t speed, code;
    };
    static constexpr Rate kRates[] = {
        {50, B50},           {75, B75},           {110, B110},         {134, B134},         {150, B150},
        {200, B200},         {300, B300},         {600, B600},         {1200, B1200},       {1800, B1800},
        {2400, B2400},       {4800, B4800},       {9600, B9600},       {19200, B19200},     {38400, B38400},
        {57600, B57600},     {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
        {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000},
        {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000}, {3500000, B3500000}, {4000000, B4000000},
    };
    for (const Rate &r : kRates)
        if (r.speed == speed) return r.code;
    return BOTHER;
}

LineError BuildLineConfig(const TtyConfig &current, const LineSettings &s, bool pty, TtyConfig *out) {
    if (s.speed == 0) return LineError::Speed;
    if (s.parity > 4) return LineError::Parity;
    if (s.stopBits != 0 && s.stopBits != 2) return LineError::StopBits;

    TtyConfig c = current;
    // Raw binary input. Software flow control set up outside the program
    // (IXON, IXOFF, IXANY) is kept. The kernel gives every tty IXON alone by
    // default, which would swallow the bytes 0x11 and 0x13 of binary frames;
    // IXOFF is never a default, so IXON without IXOFF is taken for the
    // default and cleared.
    if (!(c.c_iflag & tty::kIXoff)) c.c_iflag &= ~(tty::kIXon | tty::kIXAny);
    c.c_iflag &= ~(tty::kIgnBrk | tty::kBrkInt | tty::kParMrk | tty::kIStrip | tty::kInLCR | tty::kIgnCR | tty::kICRNL |
                   tty::kIUCLC);
    c.c_oflag &= ~tty::kOPost;
    c.c_lflag &= ~(tty::kEcho | tty::kEchoNL | tty::kICanon | tty::kISig | tty::kIExten);
    c.c_cc[tty::kVMin] = 1;
    c.c_cc[tty::kVTime] = 0;

    // Framing; hardware flow control (CRTSCTS) is kept.
    c.c_cflag &= ~(tty::kCSize | tty::kParEnb | tty::kParOdd | tty::kCMSPar | tty::kCStopB);
    c.c_cflag |= tty::kCS8 | tty::kCRead | tty::kCLocal;
    if (!pty) {
        switch (s.parity) {
        case 1: c.c_cflag |= tty::kParEnb | tty::kParOdd; break;
        case 2: c.c_cflag |= tty::kParEnb; break;
        case 3: c.c_cflag |= tty::kParEnb | tty::kCMSPar | tty::kParOdd; break;  // mark
        case 4: c.c_cflag |= tty::kParEnb | tty::kCMSPar; break;                 // space
        default: break;
        }
    }
    if (s.stopBits == 2) c.c_cflag |= tty::kCStopB;

    // One rate both ways: CIBAUD 0 means "as the output rate".
    c.c_cflag &= ~(tty::kCBaud | tty::kCIBaud);
    c.c_cflag |= BaudCode(s.speed);
    c.c_ispeed = s.speed;
    c.c_ospeed = s.speed;

    *out = c;
    return LineError::None;
}

bool ConfigTaken(const TtyConfig &wanted, const TtyConfig &got) {
    constexpr uint32_t framing = tty::kCSize | tty::kParEnb | tty::kParOdd | tty::kCMSPar | tty::kCStopB;
    if ((wanted.c_cflag & framing) != (got.c_cflag & framing)) return false;
    const double asked = wanted.c_ospeed, taken = got.c_ospeed;
    return taken >= asked * 0.95 && taken <= asked * 1.05;
}

bool ReadTtyConfig(int fd, TtyConfig *cfg) {
    struct termios2 t;
    if (ioctl(fd, TCGETS2, &t) != 0) return false;
    std::memcpy(static_cast<void *>(cfg), &t, sizeof t);
    return true;
}

bool WriteTtyConfig(int fd, const TtyConfig &cfg) {
    struct termios2 t;
    std::memcpy(&t, &cfg, sizeof t);
    return ioctl(fd, TCSETS2, &t) == 0;
}

bool IsPty(int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) return false;
    const unsigned m = major(st.st_rdev);
    return m >= 136 && m <= 143;
}

}  // namespace serial
