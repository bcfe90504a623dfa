// The command-line tool as another program meets it: started with pipes, it
// prints the pseudo-terminal's path, serves it, takes commands and ends cleanly.
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "hex.h"
#include "line_io.h"
#include "sim/frames.h"
#include "sim/tty.h"

namespace {

// A running instrument-sim with its stdin, stdout and stderr on pipes.
class Tool {
public:
    // Forks the program named by SIM_TOOL; the child moves the pipe ends onto descriptors 0, 1 and
    // 2 and closes all six originals, since a write end of the stdin pipe left open in the child
    // would keep it from ever seeing end of input.
    explicit Tool(const std::vector<std::string> &args) {
        int in[2], out[2], err[2];
        if (pipe(in) || pipe(out) || pipe(err)) throw std::runtime_error("pipe");
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            dup2(err[1], 2);
            for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
            std::vector<char *> argv = {const_cast<char *>(SIM_TOOL)};
            for (const auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
            argv.push_back(nullptr);
            // execv returns only on failure; _exit(127) then ends the child without flushing stdio
            // buffers or running exit handlers copied from the test process, and wait reports 127.
            execv(SIM_TOOL, argv.data());
            _exit(127);
        }
        // The parent closes the child's ends so that reads on stdout and stderr meet end of file
        // once the tool exits.
        close(in[0]);
        close(out[1]);
        close(err[1]);
        stdin_ = in[1];
        stdout_ = out[0];
        stderr_ = err[0];
    }
    // A tool already reaped by wait is left alone; any other is killed with SIGKILL and reaped so
    // no zombie outlives the test.
    ~Tool() {
        if (pid_ > 0 && !exited_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        for (int fd : {stdin_, stdout_, stderr_})
            if (fd >= 0) close(fd);
    }

    // One line of standard output, without its newline ("" on timeout or end).
    std::string line(int ms = 5000) {
        // Reads one byte at a time so nothing past the newline is taken from the pipe and the next
        // call still finds the following line.
        std::string s;
        for (;;) {
            const auto c = readFor(stdout_, 1, ms);
            if (c.empty() || c[0] == '\n') return s;
            s += static_cast<char>(c[0]);
        }
    }
    std::string command(const std::string &text) {
        const std::string l = text + "\n";
        // A short write returns a text that no expected answer equals, so the comparing test fails
        // instead of reading a stale line.
        if (write(stdin_, l.data(), l.size()) != static_cast<ssize_t>(l.size())) return "write failed";
        return line();
    }
    void closeStdin() {
        close(stdin_);
        stdin_ = -1;
    }
    void signal(int sig) { kill(pid_, sig); }
    // Exit status, or -1 when it has not ended within `ms`.
    int wait(int ms = 5000) {
        // Polls with WNOHANG every 10 ms, so the default 5000 ms allows about 500 checks; a death
        // by signal comes back as 128 plus the signal number, as a shell reports it.
        for (int waited = 0; waited <= ms; waited += 10) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                exited_ = true;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            usleep(10000);
        }
        return -1;
    }
    // Everything the tool wrote to standard error / output, up to its end.
    std::string errors() { return drain(stderr_); }
    std::string errorLine() {
        std::string s;
        for (;;) {
            const auto c = readFor(stderr_, 1, 5000);
            if (c.empty() || c[0] == '\n') return s;
            s += static_cast<char>(c[0]);
        }
    }
    std::string output() { return drain(stdout_); }

private:
    static std::string drain(int fd) {
        std::string s;
        // Reads chunks of up to 4096 bytes until one read yields nothing within 2000 ms, so on a
        // tool still running it returns after two quiet seconds rather than at end of file.
        for (auto c = readFor(fd, 4096, 2000); !c.empty(); c = readFor(fd, 4096, 2000)) s.append(c.begin(), c.end());
        return s;
    }

    pid_t pid_ = -1;
    bool exited_ = false;
    int stdin_ = -1, stdout_ = -1, stderr_ = -1;
};

// Opens a serial line as a client program would: raw mode through termios.
int openLine(const std::string &path) {
    // O_NOCTTY keeps the pseudo-terminal from becoming the test's controlling terminal.
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY);
    if (fd < 0) return -1;
    termios t{};
    tcgetattr(fd, &t);
    // cfmakeraw turns off echo, line editing and byte translation so binary frames pass unchanged;
    // VMIN and VTIME of 0 below make a read return at once with whatever has arrived.
    cfmakeraw(&t);
    cfsetspeed(&t, B9600);
    t.c_cflag |= CLOCAL | CREAD;
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    tcsetattr(fd, TCSANOW, &t);
    // Discards anything queued before the settings took effect, so the first bytes read are the
    // tool's reply.
    tcflush(fd, TCIOFLUSH);
    return fd;
}

TEST(Cli, ServesAPseudoTerminalThatAnotherProgramOpens) {
    Tool tool({"sokol:1", "vega:6", "pihta:0x05"});
    const std::string path = tool.line();
    // rfind from position 0 matches only at the start, so this checks that the printed path begins
    // with /dev/pts/.
    ASSERT_EQ(path.rfind("/dev/pts/", 0), 0u) << path;
    const int fd = openLine(path);
    ASSERT_GE(fd, 0);

    writeBytes(fd, hexBytes("01 02 00 80 00 08 78 24"));
    EXPECT_EQ(hexText(readFor(fd, 6, 2000)), "01 02 01 00 A1 88");

    // With discrete inputs 128 and 130 set, the data byte of the same request's reply changes from
    // 00 to 05, bits 0 and 2.
    EXPECT_EQ(tool.command("set 1 di 128 1"), "ok");
    EXPECT_EQ(tool.command("set 1 di 130 1"), "ok");
    writeBytes(fd, hexBytes("01 02 00 80 00 08 78 24"));
    EXPECT_EQ(hexText(readFor(fd, 6, 2000)), "01 02 01 05 61 8B");

    // This is the frame modbusWriteRequest builds for address 5, registers 0x61 and 0x62 with
    // values 1 and 2, so register 98 (0x62) then reads 2.
    writeBytes(fd, hexBytes("05 10 00 61 00 02 04 00 01 00 02 F1 7A"));
    EXPECT_EQ(hexText(readFor(fd, 8, 2000)), "05 10 00 61 00 02 11 92");
    EXPECT_EQ(tool.command("get 5 hr 98"), "2");

    EXPECT_EQ(tool.command("set 6 word 0 1000"), "ok");
    writeBytes(fd, sim::vegaRequest(6));
    const auto reply = readFor(fd, 120, 2000);
    ASSERT_EQ(reply.size(), 120u);
    EXPECT_EQ(hexText({reply.begin(), reply.begin() + 4}), "C0 00 00 00") << "no echo without --vega-echo";
    // The word set to 1000 comes back low byte first, E8 03, at positions 9 and 10 of the reply.
    EXPECT_EQ(hexText({reply.begin() + 9, reply.begin() + 11}), "E8 03");

    EXPECT_EQ(tool.command("fault 1 exception 4"), "ok");
    writeBytes(fd, hexBytes("01 02 00 80 00 08 78 24"));
    EXPECT_EQ(hexText(readFor(fd, 5, 2000)), "01 82 04 41 63");
    EXPECT_EQ(tool.command("set 1 ir 9 1"), "error: sokol has no ir 9");

    tool.signal(SIGTERM);
    EXPECT_EQ(tool.wait(), 0);
    close(fd);
}

TEST(Cli, EndOfStandardInputKeepsServingUnlessAsked) {
    {
        Tool tool({"kedr:4"});
        const std::string path = tool.line();
        tool.closeStdin();
        // A result of -1 means the tool was still running 300 ms after its stdin closed.
        EXPECT_EQ(tool.wait(300), -1);  // still serving
        const int fd = openLine(path);
        ASSERT_GE(fd, 0);
        writeBytes(fd, hexBytes("04 03 00 33 00 01 74 50"));
        EXPECT_EQ(hexText(readFor(fd, 7, 2000)), "04 03 02 00 00 74 44");
        close(fd);
        tool.signal(SIGINT);
        EXPECT_EQ(tool.wait(), 0);
    }
    {
        Tool tool({"--exit-on-eof", "kedr:4"});
        EXPECT_FALSE(tool.line().empty());
        EXPECT_EQ(tool.command("set 4 hr 51 0x8001"), "ok");
        tool.closeStdin();
        EXPECT_EQ(tool.wait(), 0);
    }
}

TEST(Cli, LinkPointsAtThePseudoTerminalWhileServing) {
    char dir[] = "/tmp/instrument-sim-test-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string link = std::string(dir) + "/COM5";
    {
        Tool tool({"--link", link, "orlan:3"});
        const std::string path = tool.line();
        char target[256] = {};
        // readlink does not terminate the text, so the buffer is zeroed and one byte is kept back
        // for the terminator.
        ASSERT_GT(readlink(link.c_str(), target, sizeof target - 1), 0);
        EXPECT_EQ(path, target);
        const int fd = openLine(link);
        ASSERT_GE(fd, 0);
        writeBytes(fd, hexBytes("03 04 00 00 00 03 B1 E9"));
        EXPECT_EQ(readFor(fd, 11, 2000).size(), 11u);
        close(fd);
        tool.signal(SIGTERM);
        EXPECT_EQ(tool.wait(), 0);
    }
    struct stat st;
    // lstat examines the link itself, so failing here means the link is gone, not only its target.
    EXPECT_NE(lstat(link.c_str(), &st), 0);  // removed at exit
    {
        // A file in the way is left alone.
        const int fd = open(link.c_str(), O_CREAT | O_WRONLY, 0600);
        ASSERT_GE(fd, 0);
        close(fd);
        Tool tool({"--link", link, "orlan:3"});
        EXPECT_EQ(tool.wait(), 1);
        EXPECT_NE(tool.errors().find("is not a symbolic link"), std::string::npos);
        EXPECT_EQ(lstat(link.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        unlink(link.c_str());
    }
    rmdir(dir);
}

TEST(Cli, ServesATtyItIsGiven) {
    // The test holds one end of a pseudo-terminal pair; the tool serves the other.
    sim::Pty pty;
    std::string error;
    ASSERT_TRUE(sim::openPty(pty, error)) << error;
    Tool tool({"--port", pty.path, "--baud", "14400", "--protocol", "vega", "--verbose", "--vega-echo", "vega:0xC0"});
    EXPECT_NE(tool.errorLine().find("serving " + pty.path), std::string::npos);
    // The test writes on the master end while the tool holds the slave it was given with --port.
    writeBytes(pty.master, sim::vegaRequest(0xC0));
    const auto reply = readFor(pty.master, 121, 2000);
    EXPECT_EQ(hexText({reply.begin(), reply.begin() + 5}), "C0 00 DB DC 50") << "address and command echoed";
    // The address 0xC0 is escaped to DB DC in the echo, so the reply is one byte longer than the
    // 120 seen at address 6.
    EXPECT_EQ(reply.size(), 121u);
    // With --verbose each received frame is logged on stderr after "<- ", following the serving
    // line read above.
    EXPECT_EQ(tool.errorLine(), "<- C0 00 DB DC 50 00 24 C0");
    tool.signal(SIGTERM);
    EXPECT_EQ(tool.wait(), 0);
    sim::closePty(pty);
}

TEST(Cli, BadArgumentsAreRefusedWithAReason) {
    const struct {
        std::vector<std::string> args;
        const char *reason;
    } cases[] = {
        {{}, "no instruments given"},
        {{"lipa:1"}, "unknown model 'lipa'"},
        {{"sokol"}, "'sokol' is not MODEL:ADDR"},
        {{"sokol:300"}, "bad address in 'sokol:300'"},
        {{"sokol:1", "kedr:1"}, "address 1 is given twice"},
        {{"kedr:0"}, "address 0 is the Modbus broadcast address"},
        {{"--protocol", "slip", "vega:1"}, "--protocol takes auto, modbus or vega"},
        {{"--parity", "E", "vega:1"}, "--parity and --stop go with --port"},
        {{"--port", "/nonexistent/tty", "vega:1"}, "cannot open /nonexistent/tty"},
    };
    for (const auto &c : cases) {
        Tool tool(c.args);
        // errors() is read after wait, when the tool has ended and its stderr pipe reaches end of
        // file.
        EXPECT_NE(tool.wait(), 0);
        EXPECT_NE(tool.errors().find(c.reason), std::string::npos) << c.reason;
    }
}

TEST(Cli, HelpDescribesOptionsAndCommands) {
    Tool tool({"--help"});
    const std::string text = tool.output();
    EXPECT_EQ(tool.wait(), 0);
    for (const char *part :
         {"--port", "--protocol", "--vega-echo", "--exit-on-eof", "SIGTERM", "set <addr>", "fault <addr> slow"})
        EXPECT_NE(text.find(part), std::string::npos) << part;
}

}  // namespace
