// fork and exec of the endpoint process.
#include "endpoint_process.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "endpoint_protocol.h"
#include "endpoint_settings.h"
#include "exedir.h"

#ifndef OPCTOOLKIT_ENDPOINT_SOURCE_DIR
#error "OPCTOOLKIT_ENDPOINT_SOURCE_DIR must name the endpoint's source folder"
#endif

namespace opctoolkit {

namespace {

bool IsExecutableFile(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

bool IsFile(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// V8's options for the endpoint: a heap tuned for size (about 55 MiB less
// with 10000 tags, for some 20 ms more to apply a push of all of them) and
// a young generation of half V8's default size, which starts the endpoint
// as fast as the default. The README's benchmark section has the figures.
const char *const kNodeFlags[] = {"--optimize-for-size", "--max-semi-space-size=8"};

// $MARLIN_ENDPOINT_NODE_FLAGS, when set, replaces kNodeFlags (blank
// separated; for measuring other choices).
std::vector<std::string> NodeFlags() {
    std::vector<std::string> flags;
    const char *env = std::getenv("MARLIN_ENDPOINT_NODE_FLAGS");
    if (!env) {
        for (const char *f : kNodeFlags) flags.emplace_back(f);
        return flags;
    }
    std::string all = env;
    size_t at = 0;
    while (at < all.size()) {
        size_t end = all.find(' ', at);
        if (end == std::string::npos) end = all.size();
        if (end > at) flags.push_back(all.substr(at, end - at));
        at = end + 1;
    }
    return flags;
}

}  // namespace

std::string FindNodeProgram(const std::string &configured) {
    std::string name = configured.empty() ? "node" : configured;
    if (name.find('/') != std::string::npos) return IsExecutableFile(name) ? name : std::string();
    const char *path = std::getenv("PATH");
    std::string dirs = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
    size_t start = 0;
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        std::string candidate = end > start ? dirs.substr(start, end - start) : std::string(".");
        candidate += '/';
        candidate += name;
        if (IsExecutableFile(candidate)) return candidate;
        start = end + 1;
    }
    return std::string();
}

std::string FindEndpointScript() {
    std::string beside = ExeDir() + "/opcua-endpoint/endpoint.js";
    if (IsFile(beside)) return beside;
    std::string source = std::string(OPCTOOLKIT_ENDPOINT_SOURCE_DIR) + "/endpoint.js";
    if (IsFile(source)) return source;
    return std::string();
}

int SpawnEndpoint(const std::string &node, const std::string &script, SpawnedEndpoint *out) {
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return errno;
    int status[2];
    if (pipe2(status, O_CLOEXEC) != 0) {
        int err = errno;
        close(sv[0]);
        close(sv[1]);
        return err;
    }
    int devnull = open("/dev/null", O_RDONLY | O_CLOEXEC);
    // The settings are read anew for every process, so that a settings
    // file fixed meanwhile applies to the next one.
    const std::string settings = proto::Frame(proto::kSettings, EndpointSettingsJson(ReadEndpointSettings()));
    // Everything the child needs is prepared before fork: after it, only
    // async-signal-safe calls.
    const std::vector<std::string> flags = NodeFlags();
    std::vector<const char *> argv = {node.c_str(), "--no-warnings"};
    for (const std::string &f : flags) argv.push_back(f.c_str());
    argv.push_back(script.c_str());
    argv.push_back(nullptr);
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid < 0) {
        int err = errno;
        close(sv[0]);
        close(sv[1]);
        close(status[0]);
        close(status[1]);
        if (devnull >= 0) close(devnull);
        return err;
    }
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent) _exit(1);
        // Descriptors: 0 /dev/null, 1 and 2 the program's standard error,
        // 3 the socket, the status pipe above 9 until exec closes it,
        // nothing else.
        int sock = fcntl(sv[1], F_DUPFD, 10);
        int st = fcntl(status[1], F_DUPFD_CLOEXEC, 10);
        int err = 0;
        if (sock < 0 || st < 0 || dup2(sock, 3) < 0) {
            err = errno;
        } else {
            if (devnull >= 0) dup2(devnull, 0);
            dup2(2, 1);
            syscall(SYS_close_range, 4u, static_cast<unsigned>(st - 1), 0u);
            syscall(SYS_close_range, static_cast<unsigned>(st + 1), ~0u, 0u);
            sigset_t none;
            sigemptyset(&none);
            sigprocmask(SIG_SETMASK, &none, nullptr);
            signal(SIGTERM, SIG_DFL);
            signal(SIGPIPE, SIG_DFL);
            execv(argv[0], const_cast<char *const *>(argv.data()));
            err = errno;
        }
        if (st >= 0) (void)!write(st, &err, sizeof err);
        _exit(127);
    }
    close(sv[1]);
    close(status[1]);
    if (devnull >= 0) close(devnull);
    int childErr = 0;
    ssize_t n;
    do {
        n = read(status[0], &childErr, sizeof childErr);
    } while (n < 0 && errno == EINTR);
    close(status[0]);
    if (n == static_cast<ssize_t>(sizeof childErr)) {
        close(sv[0]);
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        return childErr ? childErr : ECHILD;
    }
    // The SETTINGS message comes first, before anything the service sends. A
    // child already gone is seen by the supervisor when the socket ends.
    proto::SendAll(sv[0], settings);
    out->pid = pid;
    out->socket = sv[0];
    return 0;
}

}  // namespace opctoolkit
