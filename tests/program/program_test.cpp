// Marlin run as the plant runs it without a display: it loads the file beside
// it (or the one --config names), serves its tags, keeps a second instance
// out, ends cleanly on SIGTERM and SIGHUP without touching the file, and
// tells a service manager by its exit code when there is nothing to serve or
// its OPC UA endpoint cannot serve.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <thread>

#include "sim/bus.h"
#include "sim/line_server.h"
#include "sim/models.h"
#include "sim/tty.h"
#include "test_support.h"

extern char **environ;

namespace {

using namespace std::chrono_literals;
using namespace opcgate_test;

// A program folder of its own: the executable copied in, the plug-ins
// linked, a ports/ folder, the endpoint on a free port, a private runtime
// folder for the single-instance guard and a state folder.
class ProgramFolder {
public:
    ProgramFolder() {
        const std::string d = dir_.path();
        WriteFile(d + "/marlin", ReadFile(MARLIN_PROGRAM));
        chmod((d + "/marlin").c_str(), 0755);
        symlink(MARLIN_TEST_PLUGS_DIR, (d + "/Plugs").c_str());
        mkdir((d + "/ports").c_str(), 0755);
        mkdir((d + "/run").c_str(), 0700);
        mkdir((d + "/state").c_str(), 0700);
        port_ = FreePort();
        UseFolder(dir_, "");
        Settings("");
        setenv("XDG_RUNTIME_DIR", (d + "/run").c_str(), 1);
        setenv("XDG_STATE_HOME", (d + "/state").c_str(), 1);
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    // The endpoint's settings file: its port, the tests' certificates,
    // anonymous writes (the client writes anonymously), then more lines.
    void Settings(const std::string &more) const {
        WriteFile(std::getenv("MARLIN_OPCUA_SETTINGS"), "port = " + std::to_string(port_) +
                                                            "\npki = " + OPCGATE_TEST_BINARY_DIR +
                                                            "/pki\nanonymous_write = yes\n" + more);
    }
    const std::string &path() const { return dir_.path(); }
    std::string config() const { return path() + "/Установка_сигналов.xml"; }
    std::string url() const { return "opc.tcp://127.0.0.1:" + std::to_string(port_); }
    int port() const { return port_; }
    void LinkCom(int n, const std::string &target) const {
        symlink(target.c_str(), (path() + "/ports/COM" + std::to_string(n)).c_str());
    }

private:
    TempDir dir_;
    int port_ = 0;
};

// A started program: its pid, its standard error and output in files.
struct Process {
    pid_t pid = -1;
    std::string log;
    std::string out;

    static Process Start(const ProgramFolder &folder, const std::vector<std::string> &args,
                         const std::string &logName) {
        Process p;
        p.log = folder.path() + "/" + logName;
        p.out = p.log + ".out";
        std::vector<std::string> argv = {folder.path() + "/marlin"};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char *> cargv;
        for (auto &a : argv) cargv.push_back(a.data());
        cargv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 2, p.log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 1, p.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        if (posix_spawn(&p.pid, argv[0].c_str(), &actions, nullptr, cargv.data(), environ) != 0) p.pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        return p;
    }
    // The exit code, or -1 when it did not end in time (it is then killed).
    int Wait(std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        int status = 0;
        while (std::chrono::steady_clock::now() < end) {
            const pid_t r = waitpid(pid, &status, WNOHANG);
            if (r == pid) {
                pid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(20ms);
        }
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        pid = -1;
        return -1;
    }
    ~Process() {
        if (pid > 0) Wait(0ms);
    }
};

// A Modbus line with a Sokol at address 1 and a Pihta at address 2.
class SimulatedLine {
public:
    SimulatedLine() {
        std::string error;
        if (!sim::openPty(pty_, error)) return;
        sokol = bus_.add<sim::Sokol>(1);
        pihta = bus_.add<sim::Pihta>(2);
        server_ = std::make_unique<sim::LineServer>(bus_, pty_.master);
        server_->start();
    }
    ~SimulatedLine() {
        server_.reset();
        sim::closePty(pty_);
    }
    const std::string &path() const { return pty_.path; }

    std::shared_ptr<sim::Sokol> sokol;
    std::shared_ptr<sim::Pihta> pihta;

private:
    sim::Bus bus_;
    sim::Pty pty_;
    std::unique_ptr<sim::LineServer> server_;
};

// The configuration on disk: plain ASCII names, so the bytes are the same in
// windows-1251. COM7: Sokol [1] (device 0) and Pihta [2] (device 1).
std::string Config(bool withDevices = true) {
    std::string devices = withDevices ? "            <ModElem DLL=\"sokol_drv.dll\" NAME=\"Sokol [1]\" ADDR=\"1\" />\n"
                                        "            <ModElem DLL=\"pihta_drv.so\" NAME=\"Pihta [2]\" ADDR=\"2\" />\n"
                                      : "";
    // Without devices the port stands alone and no tag links to it.
    return "<?xml version=\"1.0\" encoding=\"windows-1251\" standalone=\"yes\" ?>\n"
           "<FILE NAME=\"Zem_OPS.cfg\">\n"
           "    <PRM_Elem SYSTTIME=\"1\" LOCALTIME=\"0\" />\n"
           "    <PORTS_Elem>\n"
           "        <PortElem NUM=\"7\" SPEED=\"9600\" PARITY=\"0\" STOP=\"0\" WAITTIME=\"200\" PROTTYPE=\"0\"" +
           (withDevices ? ">\n" + devices + "        </PortElem>\n" : " />\n") +
           "    </PORTS_Elem>\n"
           "    <TAGS_Elem>\n" +
           (withDevices
                ? "        <OPC_Group_Elem GROUP_NAME=\"Line\">\n"
                  "            <OPS_TagElem NAME=\"0_IN1\" Source_is=\"1\" Port=\"0\" Device=\"0\" NumInDev=\"8\" />\n"
                  "            <OPS_TagElem NAME=\"1_DO 3\" Source_is=\"1\" Port=\"0\" Device=\"1\" NumInDev=\"3\" />\n"
                  "        </OPC_Group_Elem>\n"
                : "") +
           "    </TAGS_Elem>\n"
           "</FILE>\n";
}

// Reads the item until it shows the value with Good status.
bool ReadsGood(const std::string &url, const std::string &item, const std::string &value, int tries = 20) {
    for (int i = 0; i < tries; ++i) {
        const NodeRun run = RunClient({url, R"([{"op":"read","nodes":["ns=1;s=)" + item + R"("]}])"});
        if (run.status == 0 && !run.lines.empty() && JsonField(run.lines[0], "status") == "Good" &&
            JsonField(run.lines[0], "value") == value)
            return true;
        std::this_thread::sleep_for(500ms);
    }
    return false;
}

TEST(Program, ServesUnattendedKeepsASecondInstanceOutAndEndsCleanlyOnSigterm) {
    ProgramFolder folder;
    SimulatedLine line;
    ASSERT_FALSE(line.path().empty());
    folder.LinkCom(7, line.path());
    line.sokol->setChannel(0, 1234);
    const std::string config = Config();
    WriteFile(folder.config(), config);

    Process first = Process::Start(folder, {}, "first.log");
    ASSERT_GT(first.pid, 0);
    ASSERT_TRUE(ReadsGood(folder.url(), "Line.0_IN1", "1234")) << ReadFile(first.log);

    Process second = Process::Start(folder, {"-cfg"}, "second.log");
    EXPECT_EQ(second.Wait(10s), 0);
    EXPECT_NE(ReadFile(second.log).find("Приложение Marlin уже запущено!"), std::string::npos);
    line.sokol->setChannel(0, 4321);
    EXPECT_TRUE(ReadsGood(folder.url(), "Line.0_IN1", "4321")) << "the first goes on serving";

    // A client write reaches the instrument.
    const NodeRun w =
        RunClient({folder.url(), R"([{"op":"write","node":"ns=1;s=Line.1_DO 3","dataType":"Boolean","value":true}])"});
    ASSERT_EQ(w.status, 0);
    EXPECT_EQ(JsonField(w.lines.at(0), "status"), "Good");
    for (int i = 0; i < 100 && !(line.pihta->outputs() & 8u); ++i) std::this_thread::sleep_for(50ms);
    EXPECT_EQ(line.pihta->outputs(), 8u);

    // SIGUSR1 writes the communication statistics of the line and its devices to the log.
    kill(first.pid, SIGUSR1);
    bool logged = false;
    for (int i = 0; i < 100 && !logged; ++i) {
        std::this_thread::sleep_for(50ms);
        logged = ReadFile(first.log).find("COM7, адрес 2 (") != std::string::npos;
    }
    EXPECT_TRUE(logged) << ReadFile(first.log);
    EXPECT_NE(ReadFile(first.log).find("COM7: Запросов "), std::string::npos);

    kill(first.pid, SIGTERM);
    EXPECT_EQ(first.Wait(20s), 0) << ReadFile(first.log);
    EXPECT_EQ(ReadFile(folder.config()), config) << "the file is left byte for byte";
    EXPECT_FALSE(PortAccepts(folder.port())) << "the endpoint ended with the program";
}

// A file saved as UTF-8, and declared so, is served under the names it holds.
TEST(Program, ServesTheNamesOfAUtf8File) {
    ProgramFolder folder;
    SimulatedLine line;
    ASSERT_FALSE(line.path().empty());
    folder.LinkCom(7, line.path());
    line.sokol->setChannel(0, 1234);
    std::string config = Config();
    config.replace(config.find("windows-1251"), 12, "UTF-8");
    config.replace(config.find("\"Line\""), 6, "\"Котельная №1\"");
    config.replace(config.find("\"0_IN1\""), 7, "\"0_Вход 1\"");
    WriteFile(folder.config(), config);

    Process p = Process::Start(folder, {}, "run.log");
    ASSERT_GT(p.pid, 0);
    EXPECT_TRUE(ReadsGood(folder.url(), "Котельная №1.0_Вход 1", "1234")) << ReadFile(p.log);
    kill(p.pid, SIGTERM);
    EXPECT_EQ(p.Wait(20s), 0) << ReadFile(p.log);
    EXPECT_EQ(ReadFile(folder.config()), config);
}

TEST(Program, ExitCodesTellAServiceManagerWhyNothingIsServed) {
    struct Case {
        const char *name;
        std::string config;  // empty: no file
        std::vector<std::string> args;
        int code;
        const char *said = "";  // in the log
        std::function<void(const ProgramFolder &)> prepare = {};
    };
    const std::vector<Case> cases = {
        {"no configuration file", "", {}, 2},
        {"a file that is not XML", "<FILE", {}, 2},
        {"an encoding the loader does not read", Config().replace(Config().find("windows-1251"), 12, "KOI8-R"), {}, 2},
        {"a port without devices fails the check", Config(false), {"--unattended"}, 3},
        {"configuration mode needs a window", Config(), {"-CFG"}, 4},
        {"registration ends at once without reading the file", "", {"-r"}, 0},
        {"--config names a file that is not there", Config(), {"--config", "absent.xml"}, 2, "absent.xml"},
        {"removing a registration that is not there", "", {"-u"}, 6, "сервер не зарегистрирован"},
        {"a registration that cannot be written",
         "",
         {"-R"},
         6,
         "Регистрация ОРС сервера Marlin не выполнена",
         [](const ProgramFolder &f) { WriteFile(f.path() + "/registry", "a file where the folder should be"); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ProgramFolder folder;
        SimulatedLine line;
        folder.LinkCom(7, line.path());
        if (!c.config.empty()) WriteFile(folder.config(), c.config);
        if (c.prepare) c.prepare(folder);
        Process p = Process::Start(folder, c.args, "run.log");
        EXPECT_EQ(p.Wait(30s), c.code) << ReadFile(p.log);
        EXPECT_NE(ReadFile(p.log).find(c.said), std::string::npos) << ReadFile(p.log);
        if (!c.config.empty()) {
            EXPECT_EQ(ReadFile(folder.config()), c.config);
        }
    }
}

// What the command line asks of the program alone is answered at once, and
// nothing is served, though a configuration that would serve is there.
TEST(Program, HelpVersionAndAWrongCommandLineAreAnsweredWithoutServing) {
    struct Case {
        std::vector<std::string> args;
        int code;
        const char *out;  // in standard output
        const char *err;  // in standard error
    };
    const Case cases[] = {
        {{"--help"}, 0, "--config ФАЙЛ", ""},
        {{"-h", "--unattended"}, 0, "Коды завершения", ""},
        {{"--version"}, 0, "Marlin 1.0.0.0", ""},
        {{"--unattended", "--bogus"}, 64, "", "неизвестный параметр --bogus"},
        {{"--config"}, 64, "", "после --config нужно имя файла"},
    };
    ProgramFolder folder;
    SimulatedLine line;
    folder.LinkCom(7, line.path());
    WriteFile(folder.config(), Config());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args.front());
        Process p = Process::Start(folder, c.args, "run.log");
        EXPECT_EQ(p.Wait(5s), c.code) << ReadFile(p.log);
        EXPECT_NE(ReadFile(p.out).find(c.out), std::string::npos) << ReadFile(p.out);
        EXPECT_NE(ReadFile(p.log).find(c.err), std::string::npos) << ReadFile(p.log);
        EXPECT_EQ(ReadFile(p.log).find("COM7"), std::string::npos) << "no port opened";
    }
    EXPECT_FALSE(PortAccepts(folder.port()));
}

// Unattended, an endpoint that cannot serve ends the program with code 5 and
// the reason in the log, so that the service manager restarts it and
// monitoring sees it; the program never goes on polling while serving
// nobody.
TEST(Program, AnEndpointThatCannotServeEndsTheUnattendedProgramWithCode5) {
    struct Case {
        const char *name;
        std::string settings;  // more lines of the settings file
        std::string path;      // PATH for the program; empty: as it is
        bool takePort;         // something else listens on the endpoint's port
        const char *said;
        std::chrono::seconds within;
    };
    const Case cases[] = {
        {"no node in PATH", "", "/nonexistent", false, "\"node\" is not found in PATH", 10s},
        {"a refused settings file", "port = none\n", "", false, "\"port = none\"", 10s},
        {"the port taken", "", "", true, "EADDRINUSE", 60s},
        {"an endpoint that keeps ending", "node = /bin/false\n", "", false, "3 раза подряд", 30s},
    };
    const std::string path = std::getenv("PATH");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ProgramFolder folder;
        SimulatedLine line;
        folder.LinkCom(7, line.path());
        WriteFile(folder.config(), Config());
        folder.Settings(c.settings);
        int taker = -1;
        if (c.takePort) {
            taker = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(static_cast<uint16_t>(folder.port()));
            ASSERT_EQ(bind(taker, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
            ASSERT_EQ(listen(taker, 1), 0);
        }
        if (!c.path.empty()) setenv("PATH", c.path.c_str(), 1);
        const auto start = std::chrono::steady_clock::now();
        Process p = Process::Start(folder, {}, "run.log");
        setenv("PATH", path.c_str(), 1);
        EXPECT_EQ(p.Wait(c.within), 5) << ReadFile(p.log);
        EXPECT_LT(std::chrono::steady_clock::now() - start, c.within);
        const std::string log = ReadFile(p.log);
        EXPECT_NE(log.find("OPC UA: сервер не может обслуживать клиентов"), std::string::npos) << log;
        EXPECT_NE(log.find(c.said), std::string::npos) << log;
        EXPECT_EQ(log.find("обслуживание начато"), std::string::npos) << "serving is never said";
        if (taker >= 0) close(taker);
    }
}

// The file --config names is the one served; the endpoint told to listen on
// "localhost" listens on the loopback address; SIGHUP closes the program as
// SIGTERM does, and a signal that comes while it starts is acted on at once.
TEST(Program, ServesTheNamedFileOnLocalhostAndClosesOnSighupAndOnASignalWhileStarting) {
    ProgramFolder folder;
    SimulatedLine line;
    folder.LinkCom(7, line.path());
    line.sokol->setChannel(0, 2468);
    mkdir((folder.path() + "/plant").c_str(), 0755);
    const std::string named = folder.path() + "/plant/line.xml";
    const std::string config = Config();
    WriteFile(named, config);
    folder.Settings("bind = localhost\n");

    // SIGTERM as soon as the port is open, while the endpoint starts.
    {
        Process p = Process::Start(folder, {"--config", named}, "early.log");
        ASSERT_TRUE(WaitForText(p.log, "COM7: ", 20000)) << ReadFile(p.log);
        const auto sent = std::chrono::steady_clock::now();
        kill(p.pid, SIGTERM);
        EXPECT_EQ(p.Wait(10s), 0) << ReadFile(p.log);
        EXPECT_LT(std::chrono::steady_clock::now() - sent, 1500ms) << ReadFile(p.log);
    }

    Process p = Process::Start(folder, {"--config", named}, "run.log");
    ASSERT_TRUE(ReadsGood(folder.url(), "Line.0_IN1", "2468")) << ReadFile(p.log);
    const std::string log = ReadFile(p.log);
    EXPECT_NE(log.find("обслуживание начато: портов 1, тегов 2; OPC UA: opc.tcp://localhost:" +
                       std::to_string(folder.port())),
              std::string::npos)
        << log;
    EXPECT_FALSE(std::filesystem::exists(folder.config())) << "nothing is written beside the program";

    kill(p.pid, SIGHUP);
    EXPECT_EQ(p.Wait(20s), 0) << "closed, not killed by the signal\n" << ReadFile(p.log);
    EXPECT_NE(ReadFile(p.log).find("завершение по сигналу"), std::string::npos);
    EXPECT_FALSE(PortAccepts(folder.port())) << "the endpoint ended with the program";
    EXPECT_EQ(ReadFile(named), config);
}

// Without XDG_RUNTIME_DIR the single-instance guard lives in marlin-<uid> in
// the temporary folder: made private when missing, refused with a warning
// (and the program runs unguarded) when another user could reach into it.
TEST(Program, TheFallbackRuntimeFolderIsPrivateOrRefused) {
    struct Case {
        const char *name;
        std::function<void(const std::string &dir)> make;  // the folder, before the start
        const char *said;                                  // empty: no warning
    };
    const std::vector<Case> cases = {
        {"missing: made 0700", [](const std::string &) {}, ""},
        {"open to others", [](const std::string &dir) { mkdir(dir.c_str(), 0700), chmod(dir.c_str(), 0777); },
         "открыта другим пользователям (права 0777)"},
        {"a link to a private folder",
         [](const std::string &dir) {
             mkdir((dir + "-real").c_str(), 0700);
             symlink((dir + "-real").c_str(), dir.c_str());
         },
         "символическая ссылка"},
        {"another user's",
         [](const std::string &dir) {
             mkdir(dir.c_str(), 0700);
             if (chown(dir.c_str(), getuid() + 1, static_cast<gid_t>(-1)) != 0) rmdir(dir.c_str());
         },
         "принадлежит другому пользователю"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ProgramFolder folder;
        unsetenv("XDG_RUNTIME_DIR");
        const std::string tmp = folder.path() + "/tmp";
        mkdir(tmp.c_str(), 0755);
        setenv("TMPDIR", tmp.c_str(), 1);
        const std::string dir = tmp + "/marlin-" + std::to_string(getuid());
        c.make(dir);
        const bool ownedByAnother = [&] {
            struct stat st;
            return lstat(dir.c_str(), &st) == 0 && st.st_uid != getuid();
        }();
        if (std::string(c.name) == "another user's" && !ownedByAnother) {
            unsetenv("TMPDIR");
            continue;  // only root can give a folder away
        }
        Process p = Process::Start(folder, {}, "run.log");  // no configuration: it ends with 2
        EXPECT_EQ(p.Wait(20s), 2) << ReadFile(p.log);
        unsetenv("TMPDIR");
        const std::string log = ReadFile(p.log);
        struct stat st;
        if (*c.said) {
            EXPECT_NE(log.find(c.said), std::string::npos) << log;
            EXPECT_NE(log.find("Программа работает без этой защиты"), std::string::npos) << log;
            EXPECT_NE(lstat((dir + "/Marlin").c_str(), &st), 0) << "nothing is made in a refused folder";
        } else {
            EXPECT_EQ(log.find("защит"), std::string::npos) << log;
            ASSERT_EQ(lstat(dir.c_str(), &st), 0);
            EXPECT_TRUE(S_ISDIR(st.st_mode));
            EXPECT_EQ(st.st_mode & 07777, 0700u);
            EXPECT_EQ(lstat((dir + "/Marlin").c_str(), &st), 0) << "the lock file is there";
        }
    }
}

// Plain ASCII bytes of a configuration with COM7 as Config() has it and a
// second port, COM200, with a Sokol at address 1 and a tag on its first
// channel.
std::string TwoPortConfig() {
    std::string c = Config();
    c.insert(c.find("    </PORTS_Elem>"),
             "        <PortElem NUM=\"200\" SPEED=\"9600\" PARITY=\"0\" STOP=\"0\" WAITTIME=\"200\" PROTTYPE=\"0\">\n"
             "            <ModElem DLL=\"sokol_drv.dll\" NAME=\"Far [1]\" ADDR=\"1\" />\n"
             "        </PortElem>\n");
    c.insert(c.find("    </TAGS_Elem>"),
             "        <OPC_Group_Elem GROUP_NAME=\"Far\">\n"
             "            <OPS_TagElem NAME=\"0_IN1\" Source_is=\"1\" Port=\"1\" Device=\"0\" NumInDev=\"8\" />\n"
             "        </OPC_Group_Elem>\n");
    return c;
}

size_t Count(const std::string &text, const std::string &what) {
    size_t n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + what.size())) ++n;
    return n;
}

// One adapter missing at start (its ports/COM200 link not there): the other
// line serves at once, the missing one is said once with its path and why,
// its tag is Bad, and when the link appears the port opens and its tag turns
// Good without a restart. The file is never written.
TEST(Program, APortMissingAtStartIsServedWhenItsLinkAppears) {
    ProgramFolder folder;
    SimulatedLine line, far;
    ASSERT_FALSE(line.path().empty());
    ASSERT_FALSE(far.path().empty());
    folder.LinkCom(7, line.path());
    line.sokol->setChannel(0, 1234);
    far.sokol->setChannel(0, 4321);
    const std::string config = TwoPortConfig();
    WriteFile(folder.config(), config);

    Process p = Process::Start(folder, {}, "run.log");
    ASSERT_GT(p.pid, 0);
    ASSERT_TRUE(ReadsGood(folder.url(), "Line.0_IN1", "1234")) << ReadFile(p.log);
    const NodeRun bad = RunClient({folder.url(), R"([{"op":"read","nodes":["ns=1;s=Far.0_IN1"]}])"});
    ASSERT_EQ(bad.status, 0);
    ASSERT_FALSE(bad.lines.empty());
    EXPECT_EQ(JsonField(bad.lines[0], "status").rfind("Bad", 0), 0u) << bad.lines[0];
    const std::string missing = "COM200 (" + folder.path() + "/ports/COM200): Порт не найден";
    EXPECT_EQ(Count(ReadFile(p.log), missing), 1u) << ReadFile(p.log);
    EXPECT_NE(ReadFile(p.log).find("обслуживание начато: портов 2, тегов 3"), std::string::npos) << ReadFile(p.log);

    folder.LinkCom(200, far.path());
    EXPECT_TRUE(ReadsGood(folder.url(), "Far.0_IN1", "4321", 60)) << ReadFile(p.log);
    EXPECT_TRUE(ReadsGood(folder.url(), "Line.0_IN1", "1234"));
    EXPECT_NE(ReadFile(p.log).find("COM200: порт снова открыт"), std::string::npos);
    EXPECT_EQ(Count(ReadFile(p.log), missing), 1u) << "said once";

    kill(p.pid, SIGTERM);
    EXPECT_EQ(p.Wait(20s), 0) << ReadFile(p.log);
    EXPECT_EQ(ReadFile(folder.config()), config);
    EXPECT_NE(access((folder.config() + ".bak").c_str(), F_OK), 0);
}

// 10001 linked tags: one question in the log, with the count and the first
// tag left out, answered Yes; the first 10000 are served.
TEST(Program, TheTagLimitIsSaidOnceAndTheFirst10000AreServed) {
    ProgramFolder folder;
    SimulatedLine line;
    ASSERT_FALSE(line.path().empty());
    folder.LinkCom(7, line.path());
    line.sokol->setChannel(0, 1234);
    std::string tags;
    for (int i = 0; i <= 10000; ++i)
        tags += "<OPS_TagElem NAME=\"t" + std::to_string(i) +
                "\" Source_is=\"1\" Port=\"0\" Device=\"0\" "
                "NumInDev=\"8\" />\n";
    std::string config = Config();
    config.insert(config.find("    </TAGS_Elem>"),
                  "<OPC_Group_Elem GROUP_NAME=\"Big\">\n" + tags + "</OPC_Group_Elem>\n");
    WriteFile(folder.config(), config);

    Process p = Process::Start(folder, {}, "run.log");
    ASSERT_GT(p.pid, 0);
    ASSERT_TRUE(ReadsGood(folder.url(), "Big.t9997", "1234")) << ReadFile(p.log);
    const std::string log = ReadFile(p.log);
    EXPECT_EQ(Count(log, "не обслуживаются 3, начиная с тега \"Big.t9998\""), 1u) << log.substr(0, 4000);
    EXPECT_EQ(Count(log, "question"), 1u) << log.substr(0, 4000);
    EXPECT_NE(log.find("тегов 10000"), std::string::npos);
    kill(p.pid, SIGTERM);
    EXPECT_EQ(p.Wait(20s), 0);
}

}  // namespace
