// instrument-sim: serves simulated field instruments on a serial line.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <string>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "sim/bus.h"
#include "sim/console.h"
#include "sim/line_server.h"
#include "sim/tty.h"

namespace {

// Printed by --help, followed by the console's command help. It states the defaults and
// combinations that Args and parse enforce.
const char *kUsage = R"(Usage: instrument-sim [options] MODEL:ADDR [MODEL:ADDR ...]

Serves simulated instruments on one serial line. MODEL is sokol, berkut, orlan,
kedr, pihta or vega; ADDR is the bus address, 1..255 (decimal or 0x hex; Vega
may also use 0). Every value starts at 0.

Without --port a pseudo-terminal is created and the path of its slave side
(the end the program under test opens) is printed on standard output as the
first line; then the simulator serves until SIGINT or SIGTERM.

Options:
  --port PATH        serve this tty (raw mode) instead of a new pseudo-terminal
  --baud N           line speed, default 9600 (sets the Modbus frame gap too)
  --parity N|E|O     with --port: parity, default N
  --stop 1|2         with --port: stop bits, default 1
  --protocol P       auto (default), modbus or vega: how request frames are cut
                     out of the byte stream. auto: a frame beginning C0 00 is a
                     Vega frame (up to the next C0), anything else Modbus RTU
  --gap MS           silence that ends a Modbus frame of unknown length, in ms
                     (default 3.5 characters at the baud rate, at least 5)
  --paced            on a pseudo-terminal, keep the timing of a wire at --baud:
                     11 bits per character, the Modbus gaps (3.5 characters,
                     1.75 ms above 19200 baud) and the turnaround
  --turnaround US    with --paced: the instrument's time from the end of a
                     request to the start of its reply, default 500 us
  --link PATH        also make PATH a symbolic link to the pseudo-terminal
                     (e.g. <program folder>/ports/COM5); removed at exit
  --vega-echo        Vega replies echo the address and the command in their
                     content positions 2 and 3 (default: 0 there, as the
                     protocol defines nothing in them)
  --exit-on-eof      end when standard input reaches its end (default: keep
                     serving, stop reading commands)
  --verbose          print every request and reply on standard error
  --help             this text

)";

// Settings as parse fills them, with defaults matching the usage text. `instruments` keeps the
// MODEL:ADDR pairs in the order given; duplicates and address 0 for Modbus models are only caught
// when main adds them to the bus.
struct Args {
    std::string port, link;
    unsigned baud = 9600;
    char parity = 'N';
    int stop_bits = 1;
    sim::LineProtocol protocol = sim::LineProtocol::Auto;
    unsigned gap_ms = 0;
    bool exit_on_eof = false, verbose = false, paced = false, vega_echo = false;
    unsigned turnaround_us = 500;
    std::vector<std::pair<sim::Model, unsigned>> instruments;
};

// Accepts decimal, or hex after a 0x/0X prefix, in 0..max. It refuses empty text, a sign, trailing
// characters, overflow and values above max. Example: "0x1F" with max 255 gives 31; "300" with max
// 255 fails.
bool parseUnsigned(const std::string &text, unsigned long max, unsigned long &out) {
    if (text.empty()) return false;
    char *end = nullptr;
    // Cleared first so an ERANGE seen afterwards can only come from this strtoul call.
    errno = 0;
    // The prefix counts only with at least one digit after it. "0x" alone is parsed as decimal,
    // strtoul stops at the 'x', and *end check fails.
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    // strtoul would accept a sign and negate the value, so signs are refused outright.
    if (text[0] == '-' || text[0] == '+') return false;
    out = std::strtoul(text.c_str(), &end, hex ? 16 : 10);
    return errno == 0 && *end == '\0' && out <= max;
}

// Returns 0 to go on, else the exit status (after printing why).
int parse(int argc, char **argv, Args &a) {
    // Prints the reason and yields 2, the exit status that parse hands back to main unchanged.
    auto fail = [](const std::string &why) {
        std::fprintf(stderr, "instrument-sim: %s (see --help)\n", why.c_str());
        return 2;
    };
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Takes the option's argument by advancing i, so the loop does not see it again. It is
        // false when the option is the last word.
        auto value = [&](std::string &out) {
            if (i + 1 >= argc) return false;
            out = argv[++i];
            return true;
        };
        std::string v;
        unsigned long n = 0;
        // Returns -1 so that main exits with status 0 after the help, without opening any line.
        if (arg == "--help" || arg == "-h") {
            std::printf("%s%s\n", kUsage, sim::commandHelp());
            return -1;
        } else if (arg == "--port") {
            if (!value(a.port)) return fail("--port needs a path");
        } else if (arg == "--link") {
            if (!value(a.link)) return fail("--link needs a path");
        } else if (arg == "--baud") {
            // Zero is refused because the baud rate feeds the derived Modbus frame gap and the
            // paced character time.
            if (!value(v) || !parseUnsigned(v, 4000000, n) || n == 0) return fail("--baud needs a positive number");
            a.baud = static_cast<unsigned>(n);
        } else if (arg == "--parity") {
            if (!value(v) || (v != "N" && v != "E" && v != "O")) return fail("--parity takes N, E or O");
            a.parity = v[0];
        } else if (arg == "--stop") {
            if (!value(v) || (v != "1" && v != "2")) return fail("--stop takes 1 or 2");
            // The text is exactly "1" or "2" here, so the digit converts directly.
            a.stop_bits = v[0] - '0';
        } else if (arg == "--protocol") {
            if (!value(v)) return fail("--protocol needs auto, modbus or vega");
            if (v == "auto")
                a.protocol = sim::LineProtocol::Auto;
            else if (v == "modbus")
                a.protocol = sim::LineProtocol::Modbus;
            else if (v == "vega")
                a.protocol = sim::LineProtocol::Vega;
            else
                return fail("--protocol takes auto, modbus or vega, not '" + v + "'");
        } else if (arg == "--gap") {
            // Zero is not accepted from the user: a gap_ms of 0 in LineOptions means deriving the
            // gap from the baud rate, which happens when --gap is absent.
            if (!value(v) || !parseUnsigned(v, 60000, n) || n == 0) return fail("--gap needs 1..60000 ms");
            a.gap_ms = static_cast<unsigned>(n);
        } else if (arg == "--exit-on-eof") {
            a.exit_on_eof = true;
        } else if (arg == "--vega-echo") {
            a.vega_echo = true;
        } else if (arg == "--paced") {
            a.paced = true;
        } else if (arg == "--turnaround") {
            // Unlike --gap, 0 is allowed: the reply may start right at the end of the request gap.
            if (!value(v) || !parseUnsigned(v, 1000000, n)) return fail("--turnaround needs 0..1000000 us");
            a.turnaround_us = static_cast<unsigned>(n);
        } else if (arg == "--verbose") {
            a.verbose = true;
        } else if (!arg.empty() && arg[0] == '-') {
            return fail("unknown option '" + arg + "'");
        } else {
            // Split at the first colon. Example: "vega:0x10" gives model vega at address 16.
            // Address 0 passes here for every model.
            const auto colon = arg.find(':');
            if (colon == std::string::npos) return fail("'" + arg + "' is not MODEL:ADDR");
            const auto model = sim::modelFromName(arg.substr(0, colon));
            if (!model)
                return fail("unknown model '" + arg.substr(0, colon) + "' (sokol, berkut, orlan, kedr, pihta, vega)");
            if (!parseUnsigned(arg.substr(colon + 1), 255, n)) return fail("bad address in '" + arg + "' (0..255)");
            a.instruments.emplace_back(*model, static_cast<unsigned>(n));
        }
    }
    // These checks run after every argument is read, so option order does not matter.
    if (a.instruments.empty()) return fail("no instruments given");
    if (!a.port.empty() && !a.link.empty()) return fail("--link goes with a pseudo-terminal, not with --port");
    if (a.port.empty() && (a.parity != 'N' || a.stop_bits != 1))
        return fail("--parity and --stop go with --port (a pseudo-terminal carries no framing)");
    return 0;
}

// Example: {0x01, 0xC0} gives "01 C0", and empty input gives "". The 4-byte buffer holds two
// digits, a space and the terminator.
std::string hex(const std::vector<uint8_t> &bytes) {
    std::string s;
    char b[4];
    for (uint8_t c : bytes) {
        std::snprintf(b, sizeof b, "%02X ", c);
        s += b;
    }
    if (!s.empty()) s.pop_back();
    return s;
}

// Flushed at once so a program reading stdout through a pipe gets the pty path and each answer
// without waiting for a buffer to fill.
void say(const std::string &line) {
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char **argv) {
    Args args;
    // Maps parse's results: -1 (help) exits 0, 2 exits 2, and 0 continues.
    if (const int status = parse(argc, argv, args)) return status < 0 ? 0 : status;

    sim::Bus bus;
    for (const auto &[model, addr] : args.instruments) {
        // A null result is reported as broadcast address when addr is 0, otherwise as a duplicate.
        const auto instrument = bus.add(static_cast<uint8_t>(addr), model);
        if (!instrument) {
            std::fprintf(stderr, "instrument-sim: address %u %s\n", addr,
                         addr == 0 ? "is the Modbus broadcast address" : "is given twice");
            return 2;
        }
        // Only Vega instruments take the echo setting; the cast is null for the Modbus models.
        if (auto vega = std::dynamic_pointer_cast<sim::Vega>(instrument)) vega->setEcho(args.vega_echo);
    }

    // SIGINT and SIGTERM arrive through a descriptor; every thread blocks them.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    // Blocked before LineServer starts its thread, so the thread inherits the mask. signalfd then
    // sees SIGINT and SIGTERM instead of their default action ending the process.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    // Ignored so a write to a closed pipe or line fails with EPIPE rather than killing the
    // process.
    std::signal(SIGPIPE, SIG_IGN);
    const int sigfd = signalfd(-1, &signals, SFD_CLOEXEC);
    if (sigfd < 0) {
        std::fprintf(stderr, "instrument-sim: signalfd: %s\n", std::strerror(errno));
        return 1;
    }

    std::string error;
    sim::Pty pty;
    int fd = -1;
    if (args.port.empty()) {
        if (!sim::openPty(pty, error)) {
            std::fprintf(stderr, "instrument-sim: %s\n", error.c_str());
            return 1;
        }
        fd = pty.master;
        if (!args.link.empty()) {
            // Replace a link left by an earlier run, but never a file.
            struct stat st;
            // lstat inspects the link itself, not what it points to, so a dangling link from an
            // earlier run is still found and replaced.
            if (lstat(args.link.c_str(), &st) == 0) {
                if (!S_ISLNK(st.st_mode)) {
                    std::fprintf(stderr, "instrument-sim: %s exists and is not a symbolic link\n", args.link.c_str());
                    sim::closePty(pty);
                    return 1;
                }
                unlink(args.link.c_str());
            }
            // The link points at the slave path, the side the program under test opens.
            if (symlink(pty.path.c_str(), args.link.c_str()) != 0) {
                std::fprintf(stderr, "instrument-sim: cannot link %s: %s\n", args.link.c_str(), std::strerror(errno));
                sim::closePty(pty);
                return 1;
            }
        }
    } else {
        fd = sim::openTty(args.port, args.baud, args.parity, args.stop_bits, error);
        if (fd < 0) {
            std::fprintf(stderr, "instrument-sim: %s\n", error.c_str());
            return 1;
        }
    }

    sim::LineOptions options;
    options.protocol = args.protocol;
    options.baud = args.baud;
    options.gap_ms = args.gap_ms;
    options.paced = args.paced;
    options.turnaround_us = args.turnaround_us;
    if (args.verbose)
        options.trace = [](bool incoming, const std::vector<uint8_t> &bytes) {
            std::fprintf(stderr, "%s %s\n", incoming ? "<-" : "->", hex(bytes).c_str());
        };
    sim::LineServer server(bus, fd, options);
    if (!server.start()) {
        std::fprintf(stderr, "instrument-sim: cannot start serving\n");
        return 1;
    }
    // The pty path is the first line on stdout, written only after serving has started, so a
    // reader can open it right away.
    if (args.port.empty())
        say(pty.path);
    else
        std::fprintf(stderr, "instrument-sim: serving %s\n", args.port.c_str());

    // Commands from standard input until a signal (or its end, with --exit-on-eof).
    std::string line_buffer;
    bool stdin_open = true;
    for (;;) {
        // A descriptor of -1 is ignored by poll, so once stdin has ended only the signal
        // descriptor is watched.
        pollfd p[2] = {{sigfd, POLLIN, 0}, {stdin_open ? 0 : -1, POLLIN, 0}};
        if (poll(p, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        // A pending signal ends the loop at once; it is never read from sigfd, since the process
        // is about to exit.
        if (p[0].revents & POLLIN) break;
        // POLLHUP and POLLERR are included so that read reports the end or the error and stdin
        // gets closed, instead of poll returning endlessly.
        if (p[1].revents & (POLLIN | POLLHUP | POLLERR)) {
            char buf[4096];
            const ssize_t n = read(0, buf, sizeof buf);
            if (n > 0) {
                line_buffer.append(buf, static_cast<size_t>(n));
                // Each complete line runs as one command; a partial line waits for more input.
                // Example: "get 1\nse" runs "get 1" and keeps "se".
                for (size_t nl; (nl = line_buffer.find('\n')) != std::string::npos;) {
                    const std::string answer = sim::runCommand(bus, line_buffer.substr(0, nl));
                    line_buffer.erase(0, nl + 1);
                    if (!answer.empty()) say(answer);
                }
            } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
                if (!line_buffer.empty()) {
                    const std::string answer = sim::runCommand(bus, line_buffer);
                    line_buffer.clear();
                    if (!answer.empty()) say(answer);
                }
                if (args.exit_on_eof) break;
                stdin_open = false;
            }
        }
    }

    // Stopped before any descriptor is closed, because the served fd must stay open until stop()
    // has returned.
    server.stop();
    if (args.port.empty()) {
        if (!args.link.empty()) {
            // Only while it still points at this run's pseudo-terminal.
            char target[4096] = {};
            // The buffer is zeroed and readlink is given one byte less, since readlink does not
            // terminate its result. A link that another run has since re-pointed is left alone.
            if (readlink(args.link.c_str(), target, sizeof target - 1) > 0 && pty.path == target)
                unlink(args.link.c_str());
        }
        sim::closePty(pty);
    } else {
        // The --port descriptor is closed here because LineServer does not own it.
        close(fd);
    }
    close(sigfd);
    return 0;
}
