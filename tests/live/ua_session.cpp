/*
 * Drives an OPC UA client that runs as a separate node process. Commands go to its standard input
 * as one JSON object per line, and answers come back on its standard output until a line whose op
 * is "done". The constructor spawns the process over two pipes. Run writes one command and gathers
 * answer lines through NextLine, which buffers partial reads and keeps the Qt event loop turning
 * while it waits, so the core in this same process goes on publishing. WaitReady must see the
 * client's "ready" line before Values, Write, Subscribe or Changes are used; each of these builds
 * on Run. Closing the input pipe ends the client, and the destructor then reaps it or kills it.
 */
#include "ua_session.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEventLoop>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <thread>

#include "test_support.h"

extern char **environ;

namespace livetest {

using Clock = std::chrono::steady_clock;
using opcgate_test::JsonField;

// The do-while turns the event loop at least once even for a zero duration, and sleeps 1 ms
// between turns rather than spinning.
void Pump(std::chrono::milliseconds ms) {
    const auto end = Clock::now() + ms;
    do {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        std::this_thread::sleep_for(1ms);
    } while (Clock::now() < end);
}

int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Accepts only stamps with a fraction and a trailing Z. The fraction is read as a plain integer,
// so it means milliseconds only with three digits: ".5Z" gives 5 ms, not 500.
std::optional<int64_t> IsoToMs(const std::string &iso) {
    struct tm t {};
    int ms = 0;
    if (std::sscanf(iso.c_str(), "%d-%d-%dT%d:%d:%d.%dZ", &t.tm_year, &t.tm_mon, &t.tm_mday, &t.tm_hour, &t.tm_min,
                    &t.tm_sec, &ms) != 7)
        return std::nullopt;
    t.tm_year -= 1900;
    t.tm_mon -= 1;
    // timegm reads the fields as UTC, so the result does not depend on the far-from-UTC TZ the
    // tests set.
    return static_cast<int64_t>(timegm(&t)) * 1000 + ms;
}

// Booleans map to 1 and 0 so they compare as numbers; anything that is not wholly a number, the
// empty string included, gives NaN.
double UaValue::number() const {
    if (value == "true") return 1;
    if (value == "false") return 0;
    char *end = nullptr;
    const double d = std::strtod(value.c_str(), &end);
    return end && end != value.c_str() && *end == '\0' ? d : std::nan("");
}

// Escapes only quotes and backslashes; control characters pass through unchanged.
std::string JsonText(const std::string &text) {
    std::string s = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') s += '\\';
        s += c;
    }
    return s + "\"";
}

namespace {

// A missing or unreadable sourceTimestamp leaves stampMs at its default.
UaValue ParseValue(const std::string &line) {
    UaValue v;
    v.status = JsonField(line, "status");
    v.type = JsonField(line, "variantType");
    v.value = JsonField(line, "value");
    if (auto ms = IsoToMs(JsonField(line, "sourceTimestamp"))) v.stampMs = *ms;
    return v;
}

}  // namespace

UaSession::UaSession(const std::string &url) {
    int in[2], out[2];
    // O_CLOEXEC keeps every pipe end out of the child except the two that are dup2'd onto its
    // standard input and output.
    if (pipe2(in, O_CLOEXEC) != 0) return;
    if (pipe2(out, O_CLOEXEC) != 0) {
        close(in[0]);
        close(in[1]);
        return;
    }
    std::vector<std::string> argv = {"node", "--no-warnings", std::string(OPCGATE_TEST_SOURCE_DIR) + "/ua_client.js",
                                     url, "-"};
    std::vector<char *> cargv;
    for (auto &a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    std::vector<std::string> env;
    for (char **e = environ; *e; ++e)
        if (std::strncmp(*e, "NODE_PATH=", 10) != 0) env.emplace_back(*e);
    // Any inherited NODE_PATH is replaced, so node resolves its modules from the endpoint's module
    // folder.
    env.push_back(std::string("NODE_PATH=") + OPCGATE_ENDPOINT_NODE_MODULES);
    std::vector<char *> cenv;
    for (auto &e : env) cenv.push_back(e.data());
    cenv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    const int rc = posix_spawnp(&pid_, "node", &actions, nullptr, cargv.data(), cenv.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent closes the child's ends, so a read of out_ sees end of file once the client
    // exits.
    close(in[0]);
    close(out[1]);
    if (rc != 0) {
        pid_ = -1;
        close(in[1]);
        close(out[0]);
        error_ = "node could not be started";
        return;
    }
    in_ = in[1];
    out_ = out[0];
    // Non-blocking, so NextLine can interleave reads with event processing.
    fcntl(out_, F_SETFL, fcntl(out_, F_GETFL) | O_NONBLOCK);
}

UaSession::~UaSession() {
    if (in_ >= 0) close(in_);  // the end of input closes the session
    if (pid_ > 0) {
        int status = 0;
        const auto end = Clock::now() + 10s;
        while (waitpid(pid_, &status, WNOHANG) == 0) {
            if (Clock::now() > end) {
                kill(pid_, SIGKILL);
                waitpid(pid_, &status, 0);
                break;
            }
            // Events keep being processed while waiting, since the client may still be talking to
            // the endpoint that this process serves.
            Pump(10ms);
        }
    }
    if (out_ >= 0) close(out_);
}

// Complete lines already buffered are returned before anything is read. A read that would block
// falls through to the deadline check; end of file and timeout both set error_ and return false.
bool UaSession::NextLine(std::string &line, Clock::time_point end) {
    for (;;) {
        const size_t nl = pending_.find('\n');
        if (nl != std::string::npos) {
            line = pending_.substr(0, nl);
            pending_.erase(0, nl + 1);
            return true;
        }
        if (out_ < 0) return false;
        char buf[8192];
        const ssize_t n = read(out_, buf, sizeof buf);
        if (n > 0) {
            pending_.append(buf, static_cast<size_t>(n));
            continue;
        }
        if (n == 0) {
            error_ = "the client ended";
            return false;
        }
        if (Clock::now() > end) {
            error_ = "no answer in time";
            return false;
        }
        // The core publishes while the client works.
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        pollfd p{out_, POLLIN, 0};
        // Waits at most 2 ms for output, so events are processed at least that often.
        poll(&p, 1, 2);
    }
}

bool UaSession::WaitReady(std::chrono::milliseconds bound) {
    const auto end = Clock::now() + bound;
    std::string line;
    while (NextLine(line, end)) {
        if (JsonField(line, "op") == "ready") return true;
        if (!JsonField(line, "error").empty()) {
            error_ = line;
            return false;
        }
    }
    return false;
}

// Sends one command and collects every JSON line up to "done". An "error" line is recorded, but
// reading goes on to "done" so that the next command gets no leftover lines. Returns true only
// when "done" arrives with no error.
bool UaSession::Run(const std::string &op, std::vector<std::string> &lines, std::chrono::milliseconds bound) {
    lines.clear();
    error_.clear();
    const std::string text = op + "\n";
    if (in_ < 0 || write(in_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
        error_ = "the client takes no input";
        return false;
    }
    const auto end = Clock::now() + bound;
    std::string line;
    bool failed = false;
    while (NextLine(line, end)) {
        if (line.empty() || line[0] != '{') {
            // node-opcua's own warnings go to standard output too.
            std::fprintf(stderr, "client: %s\n", line.c_str());
            continue;
        }
        const std::string kind = JsonField(line, "op");
        if (kind == "done") return !failed;
        if (kind == "error") {
            error_ = line;
            failed = true;
            continue;
        }
        lines.push_back(line);
    }
    return false;
}

std::map<std::string, UaValue> UaSession::Values(const std::vector<std::string> &nodes) {
    std::string op = R"({"op":"values","nodes":[)";
    // Nodes {"a","b"} give {"op":"values","nodes":["a","b"]}.
    for (size_t i = 0; i < nodes.size(); ++i) op += (i ? "," : "") + JsonText(nodes[i]);
    op += "]}";
    std::map<std::string, UaValue> values;
    std::vector<std::string> lines;
    if (!Run(op, lines)) return values;
    for (const std::string &l : lines)
        if (JsonField(l, "op") == "value") values[JsonField(l, "node")] = ParseValue(l);
    return values;
}

std::optional<UaValue> UaSession::Value(const std::string &node) {
    auto values = Values({node});
    auto it = values.find(node);
    if (it == values.end()) return std::nullopt;
    return it->second;
}

std::string UaSession::Write(const std::string &node, const std::string &dataType, const std::string &value) {
    std::vector<std::string> lines;
    // The value is inserted raw as JSON, so callers pass a literal such as true or 777, not a
    // quoted string.
    if (!Run(R"({"op":"write","node":)" + JsonText(node) + R"(,"dataType":)" + JsonText(dataType) + R"(,"value":)" +
                 value + "}",
             lines))
        return "no answer: " + error_;
    for (const std::string &l : lines)
        if (JsonField(l, "op") == "write") return JsonField(l, "status");
    return "no write line";
}

bool UaSession::Subscribe(const std::string &node) {
    std::vector<std::string> lines;
    return Run(R"({"op":"subscribe","node":)" + JsonText(node) + "}", lines);
}

std::vector<UaValue> UaSession::Changes(const std::string &node) {
    std::vector<UaValue> changes;
    std::vector<std::string> lines;
    if (!Run(R"({"op":"changes","node":)" + JsonText(node) + "}", lines)) return changes;
    // Only "changed" lines count; any other lines in the answer are dropped.
    for (const std::string &l : lines)
        if (JsonField(l, "op") == "changed") changes.push_back(ParseValue(l));
    return changes;
}

}  // namespace livetest
