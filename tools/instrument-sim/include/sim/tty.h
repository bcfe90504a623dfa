// Opening the line: a new pseudo-terminal, or an existing tty, in raw mode.
#pragma once

#include <string>

namespace sim {

struct Pty {
    int master = -1;   // the simulator serves this side
    int slave = -1;    // kept open so the master never sees a hang-up
    std::string path;  // the slave's path, for the program under test to open
};

// [any] Opens a pseudo-terminal pair with the slave in raw mode. On failure
// returns false and puts the reason in `error`.
bool openPty(Pty &pty, std::string &error);
// [any] Closes both sides (fds set to -1).
void closePty(Pty &pty);

// [any] Opens a tty read/write, non-blocking, in raw mode 8N1 at `baud`
// (parity 'N', 'E' or 'O'; stop bits 1 or 2). Returns the fd, or -1 with the
// reason in `error`.
int openTty(const std::string &path, unsigned baud, char parity, int stop_bits, std::string &error);

// [any] Puts an open tty into raw binary mode (no echo, no signals, no CR/LF
// translation, no output processing, reads return what is there).
bool makeRaw(int fd);

}  // namespace sim
