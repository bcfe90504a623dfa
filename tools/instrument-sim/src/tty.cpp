/*
 * Opens the serial lines the simulator talks over. These are either a pseudo-terminal pair made
 * raw at creation, or a real device set to a given rate, parity and stop bits. openTty checks the
 * settings, opens the path, confirms it is a terminal, then applies raw termios. Rates with a
 * B-constant are set through termios, and others through setAnyBaud after the termios call.
 * Failures return false or -1 with a message in error, and any descriptor opened along the way is
 * closed.
 */
#include "sim/tty.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

namespace sim {

// tty_baud.cpp: any rate through termios2, kept apart because its kernel
// header cannot share a unit with <termios.h>.
bool setAnyBaud(int fd, unsigned baud);

namespace {

// Only exact listed rates map to a constant. Any other rate, such as 14400, gives 0, which openTty
// reads as "use setAnyBaud"; baud 0 itself is rejected before this is called.
speed_t speedConstant(unsigned baud) {
    switch (baud) {
    case 300: return B300;
    case 600: return B600;
    case 1200: return B1200;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    case 230400: return B230400;
    case 460800: return B460800;
    case 921600: return B921600;
    default: return 0;
    }
}

}  // namespace

// Raw mode with CLOCAL ignores modem control lines, and CREAD enables the receiver. VMIN 1 with
// VTIME 0 lets a blocking read return as soon as one byte arrives.
bool makeRaw(int fd) {
    termios t{};
    if (tcgetattr(fd, &t) != 0) return false;
    cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    return tcsetattr(fd, TCSANOW, &t) == 0;
}

// On success, pty owns both descriptors until closePty, and path is the slave device name for the
// other program to open.
bool openPty(Pty &pty, std::string &error) {
    char name[256] = {};
    int master = -1, slave = -1;
    if (openpty(&master, &slave, name, nullptr, nullptr) != 0) {
        error = std::string("cannot create a pseudo-terminal: ") + std::strerror(errno);
        return false;
    }
    // Raw from the start: bytes the other side writes before it sets its own
    // mode must not be echoed or translated.
    if (!makeRaw(slave)) {
        error = std::string("cannot set raw mode on the pseudo-terminal: ") + std::strerror(errno);
        close(master);
        close(slave);
        return false;
    }
    // Close-on-exec keeps child processes from inheriting the pair; failures here are ignored.
    fcntl(master, F_SETFD, FD_CLOEXEC);
    fcntl(slave, F_SETFD, FD_CLOEXEC);
    pty.master = master;
    pty.slave = slave;
    pty.path = name;
    return true;
}

// Resetting to -1 makes a repeated call close nothing.
void closePty(Pty &pty) {
    if (pty.master >= 0) close(pty.master);
    if (pty.slave >= 0) close(pty.slave);
    pty.master = pty.slave = -1;
}

int openTty(const std::string &path, unsigned baud, char parity, int stop_bits, std::string &error) {
    if (parity != 'N' && parity != 'E' && parity != 'O') {
        error = "parity must be N, E or O";
        return -1;
    }
    if (stop_bits != 1 && stop_bits != 2) {
        error = "stop bits must be 1 or 2";
        return -1;
    }
    if (baud == 0) {
        error = "baud rate must be positive";
        return -1;
    }
    // O_NOCTTY keeps the device from becoming the controlling terminal. O_NONBLOCK is never
    // cleared afterwards, so reads stay non-blocking regardless of VMIN.
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = "cannot open " + path + ": " + std::strerror(errno);
        return -1;
    }
    auto fail = [&](const char *what) {
        error = std::string(what) + " on " + path + ": " + std::strerror(errno);
        close(fd);
        return -1;
    };
    if (!isatty(fd)) {
        // errno is set explicitly so the message from fail names the reason.
        errno = ENOTTY;
        return fail("not a terminal");
    }
    termios t{};
    if (tcgetattr(fd, &t) != 0) return fail("cannot read the line settings");
    cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    // Clearing first makes the arguments decide alone: 'O' with 2 stop bits gives
    // PARENB|PARODD|CSTOPB, and 'N' with 1 gives none of them.
    t.c_cflag &= ~(PARENB | PARODD | CSTOPB);
    if (parity != 'N') t.c_cflag |= PARENB;
    if (parity == 'O') t.c_cflag |= PARODD;
    if (stop_bits == 2) t.c_cflag |= CSTOPB;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    const speed_t speed = speedConstant(baud);
    if (speed) cfsetspeed(&t, speed);
    if (tcsetattr(fd, TCSANOW, &t) != 0) return fail("cannot apply the line settings");
    // setAnyBaud runs after tcsetattr because tcsetattr would rewrite the speed fields set through
    // termios2.
    if (!speed && !setAnyBaud(fd, baud)) return fail("cannot set the baud rate");
    return fd;
}

}  // namespace sim
