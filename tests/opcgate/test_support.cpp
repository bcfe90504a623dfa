/*
 * Implements the test helpers: private folders made with mkdtemp and removed through the shell,
 * environment variables that point the endpoint at such a folder, loopback port probes, file reads
 * and polling, and node scripts run as child processes. SpawnNode builds the child's argument list
 * and environment and returns a pipe from its standard output. Collect then drains that pipe and
 * reaps the child, and RunClient, RunNode and RunAdmin pair the two. TrustClient chains RunClient
 * and RunAdmin: a refused secure connection leaves the client certificate in the endpoint's
 * rejected folder, and the bracketed hex tag in that file's name is handed to the admin command's
 * trust.
 */
#include "test_support.h"

#include <arpa/inet.h>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <regex>
#include <netinet/in.h>
#include <spawn.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// The process environment, copied by SpawnNode into the child's environment.
extern char **environ;

namespace opcgate_test {

TempDir::TempDir() {
    std::string base = std::string(OPCGATE_TEST_BINARY_DIR) + "/tmp";
    // mkdir -p creates the base and its parents and succeeds when they already exist; the single
    // quotes keep a path with spaces as one argument.
    std::string mk = "mkdir -p '" + base + "'";
    (void)!std::system(mk.c_str());
    std::string tmpl = base + "/run-XXXXXX";
    // mkdtemp rewrites the six X's in place, so it needs a writable NUL-terminated copy rather
    // than the string's own storage.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    char *made = mkdtemp(buf.data());
    path_ = made ? made : base;
}

TempDir::~TempDir() {
    // Any value of OPCGATE_TEST_KEEP leaves the folder on disk for inspection after the test.
    if (std::getenv("OPCGATE_TEST_KEEP")) return;
    std::string rm = "rm -rf '" + path_ + "'";
    (void)!std::system(rm.c_str());
}

void UseFolder(const TempDir &dir, const std::string &settingsLines) {
    // The overwrite flag 1 replaces whatever an earlier test in the same process set.
    setenv("MARLIN_LOG_DIR", dir.path().c_str(), 1);
    std::string settings = dir.path() + "/opcua-endpoint.conf";
    setenv("MARLIN_OPCUA_SETTINGS", settings.c_str(), 1);
    std::string registry = dir.path() + "/registry";
    setenv("MARLIN_OPC_REGISTRY", registry.c_str(), 1);
    WriteFile(settings, settingsLines);
}

int FreePort() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick an unused port, read back with getsockname; the socket is closed
    // before returning, so nothing holds the port afterwards.
    a.sin_port = 0;
    bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
    int port = ntohs(a.sin_port);
    close(fd);
    return port;
}

bool PortAccepts(int port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    // connect succeeds only while a listener accepts on loopback at that port.
    bool ok = connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    close(fd);
    return ok;
}

std::string ReadFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

long StatusKb(int pid, const char *key) {
    std::istringstream in(ReadFile("/proc/" + std::to_string(pid) + "/status"));
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + std::strlen(key));
    return -1;
}

void WriteFile(const std::string &path, const std::string &text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

bool WaitForText(const std::string &path, const std::string &text, int timeoutMs) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // The file is checked before the deadline is, so even a zero timeout reads it once.
        if (ReadFile(path).find(text) != std::string::npos) return true;
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

namespace {

// Standard input is the file named, else /dev/null.
pid_t SpawnNode(const std::vector<std::string> &args, int *stdoutFd, const std::string &input = "/dev/null") {
    int out[2];
    // The child writes into out[1]; the parent closes its own copy after spawning, so read in
    // Collect sees end of file once the child exits.
    if (pipe(out) != 0) return -1;
    std::vector<std::string> argv = {"node", "--no-warnings"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char *> cargv;
    for (auto &a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);

    std::vector<std::string> env;
    for (char **e = environ; *e; ++e)
        if (std::strncmp(*e, "NODE_PATH=", 10) != 0) env.emplace_back(*e);
    env.push_back(std::string("NODE_PATH=") + OPCGATE_ENDPOINT_NODE_MODULES);
    std::vector<char *> cenv;
    for (auto &e : env) cenv.push_back(e.data());
    cenv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    // The input file is opened as descriptor 0 in the child only, so the parent's standard input
    // is untouched.
    posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
    pid_t pid;
    int rc = posix_spawnp(&pid, "node", &actions, nullptr, cargv.data(), cenv.data());
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (rc != 0) {
        close(out[0]);
        return -1;
    }
    *stdoutFd = out[0];
    return pid;
}

NodeRun Collect(pid_t pid, int fd, bool jsonOnly) {
    NodeRun run;
    if (pid < 0) return run;
    std::string all;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) all.append(buf, static_cast<size_t>(n));
    close(fd);
    int status = 0;
    waitpid(pid, &status, 0);
    // A child ended by a signal reports status -1.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::istringstream lines(all);
    std::string line;
    while (std::getline(lines, line))
        if (!line.empty() && (!jsonOnly || line[0] == '{')) run.lines.push_back(line);
    return run;
}

}  // namespace

pid_t SpawnClient(const std::vector<std::string> &args, int *stdoutFd) {
    std::vector<std::string> all = {std::string(OPCGATE_TEST_SOURCE_DIR) + "/ua_client.js"};
    all.insert(all.end(), args.begin(), args.end());
    return SpawnNode(all, stdoutFd);
}

NodeRun RunClient(const std::vector<std::string> &args) {
    int fd = -1;
    const pid_t pid = SpawnClient(args, &fd);
    if (pid < 0) return NodeRun();
    return Collect(pid, fd, true);
}

NodeRun RunNode(const std::vector<std::string> &scriptAndArgs, const std::string &input) {
    // mkstemp needs a writable template; the file carries the input to the child and is unlinked
    // once the child has been reaped.
    char name[] = "/tmp/opcgate-input-XXXXXX";
    int file = mkstemp(name);
    if (file < 0) return NodeRun();
    (void)!write(file, input.data(), input.size());
    close(file);
    int fd = -1;
    const pid_t pid = SpawnNode(scriptAndArgs, &fd, name);
    NodeRun run = pid < 0 ? NodeRun() : Collect(pid, fd, false);
    unlink(name);
    return run;
}

NodeRun RunAdmin(const std::vector<std::string> &args, const std::string &input) {
    std::vector<std::string> all = {std::string(OPCGATE_ENDPOINT_DIR) + "/opcua-admin.js"};
    all.insert(all.end(), args.begin(), args.end());
    return RunNode(all, input);
}

std::vector<int> ChildrenRunning(int parentPid, const std::string &text) {
    std::vector<int> found;
    DIR *proc = opendir("/proc");
    if (!proc) return found;
    while (dirent *d = readdir(proc)) {
        int pid = std::atoi(d->d_name);
        if (pid <= 0) continue;
        std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
        // The command name in parentheses may hold spaces or ')', so parsing starts after the last
        // ')'; the state letter and the parent pid follow ") ".
        size_t close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(stat.substr(close + 2));
        char state;
        int ppid;
        rest >> state >> ppid;
        // Zombie children are skipped because they still appear in /proc until reaped.
        if (ppid != parentPid || state == 'Z') continue;
        std::string cmd = ReadFile("/proc/" + std::to_string(pid) + "/cmdline");
        // cmdline separates arguments with NUL bytes; turning them into spaces lets text span
        // several arguments.
        for (char &c : cmd)
            if (c == '\0') c = ' ';
        if (cmd.find(text) != std::string::npos) found.push_back(pid);
    }
    closedir(proc);
    return found;
}

std::string JsonField(const std::string &line, const std::string &key) {
    std::string k = "\"" + key + "\":";
    size_t at = line.find(k);
    if (at == std::string::npos) return "";
    at += k.size();
    // For {"a":"x","b":12}, key a gives x, taken between the quotes, and key b gives 12, taken up
    // to the next ',' or '}'.
    if (line[at] == '"') {
        size_t end = line.find('"', at + 1);
        return line.substr(at + 1, end - at - 1);
    }
    size_t end = line.find_first_of(",}", at);
    return line.substr(at, end - at);
}

}  // namespace opcgate_test

namespace opcgate_test {

std::string Secure(const std::string &clientPki, const std::string &name, const std::string &extra) {
    // A non-empty extra such as "x":1 is inserted after a comma just before the closing brace.
    return R"({"mode":"SignAndEncrypt","policy":"Basic256Sha256","maxRetry":0,"clientPki":")" + clientPki +
           R"(","certificate":{"name":")" + name + "\"}" + (extra.empty() ? "" : "," + extra) + "}";
}

bool TrustClient(int port, const std::string &pki, const std::string &clientPki, const std::string &name) {
    RunClient({"opc.tcp://127.0.0.1:" + std::to_string(port), "[]", Secure(clientPki, name)});
    const std::string wanted = "Marlin test client " + name;
    std::string file;
    // Polls up to 100 times at 50 ms, about five seconds, for the rejected certificate file to
    // appear.
    for (int i = 0; i < 100 && file.empty(); ++i) {
        if (DIR *d = opendir((pki + "/rejected").c_str())) {
            while (dirent *e = readdir(d))
                if (std::string(e->d_name).find(wanted) != std::string::npos) file = e->d_name;
            closedir(d);
        }
        if (file.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::smatch m;
    // The capture is the 40 lowercase hex digits inside square brackets in the file name, the
    // argument the admin command's trust takes.
    if (!std::regex_search(file, m, std::regex("\\[([0-9a-f]{40})\\]"))) return false;
    if (RunAdmin({"--pki", pki, "trust", m[1]}).status != 0) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the endpoint notices the moved file
    return true;
}

}  // namespace opcgate_test
