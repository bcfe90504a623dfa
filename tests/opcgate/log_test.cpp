// The log files: rotated by size with three old files kept, and the
// adaptor's log on standard error only with its warnings and errors (its
// file keeps every line, the one per push included).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "opcgate.h"
#include "test_support.h"
#include "unilog.h"

using namespace opcgate_test;

namespace {

bool Exists(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// Returns -1 for a missing file, so a size check fails its expectation instead of stopping the
// test.
long SizeOf(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

// Splits text at newlines; a trailing newline adds no empty last line, and a last line without one
// still counts.
std::vector<std::string> Lines(const std::string &text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) out.push_back(line);
    return out;
}

// The number at the end of a line "... line N".
int NumberOf(const std::string &line) { return std::atoi(line.c_str() + line.rfind(' ') + 1); }

// Standard error goes to a file while it lives.
class CaptureStderr {
public:
    // Flushes stdio first so bytes already buffered go to the old stderr. It keeps the old
    // descriptor with dup and points descriptor 2 at a truncated capture file.
    explicit CaptureStderr(const std::string &path) : path_(path) {
        std::fflush(stderr);
        saved_ = dup(2);
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, 2);
        close(fd);
    }
    ~CaptureStderr() { Restore(); }
    // The first call flushes, puts the saved descriptor back on 2 and closes it. Later calls, the
    // destructor's included, only read the capture file again. Either way it returns what was
    // captured.
    std::string Restore() {
        if (saved_ >= 0) {
            std::fflush(stderr);
            dup2(saved_, 2);
            close(saved_);
            saved_ = -1;
        }
        return ReadFile(path_);
    }

private:
    std::string path_;
    // -1 marks that descriptor 2 has already been restored.
    int saved_ = -1;
};

}  // namespace

// With a 1000-byte limit, 200 lines force several rotations. The test checks that .1 to .3 exist,
// each non-empty and within the limit, and that no .4 exists. Read oldest (.3) to newest, the line
// numbers run on without a gap and end at 200.
TEST(LogFiles, AFileThatReachesItsLimitIsRotatedAndThreeOldOnesAreKept) {
    TempDir dir;
    setenv("MARLIN_LOG_DIR", dir.path().c_str(), 1);
    const std::string path = dir.path() + "/T-rot.log";
    constexpr int kLimit = 1000;
    unilog *log = unilog_Create("T-rot", "|T-rot", "", kLimit, ll_TRACE);
    unilog_SetStderrLevel(log, ll_ERROR);  // the test's output stays short
    constexpr int kLines = 200;
    for (int i = 1; i <= kLines; ++i) unilog_INFO(log, 0, "some text of the rotation test, line %d", i);

    const std::string files[] = {path + ".3", path + ".2", path + ".1", path};
    for (const std::string &f : files) {
        ASSERT_TRUE(Exists(f)) << f;
        EXPECT_LE(SizeOf(f), kLimit) << f;
        EXPECT_GT(SizeOf(f), 0) << f;
    }
    EXPECT_FALSE(Exists(path + ".4"));
    // Oldest to newest, the files hold consecutive lines ending with the last.
    int expect = -1;
    for (const std::string &f : files) {
        for (const std::string &line : Lines(ReadFile(f))) {
            ASSERT_NE(line.find(" INFO T-rot: some text of the rotation test, line "), std::string::npos) << line;
            const int n = NumberOf(line);
            if (expect >= 0) {
                EXPECT_EQ(n, expect) << f;
            }
            expect = n + 1;
        }
    }
    EXPECT_EQ(expect, kLines + 1) << "the newest file ends with the last line";
    // The four sizes together must exceed 2600 bytes, so files are rotated close to the limit
    // rather than left mostly empty.
    EXPECT_GT(SizeOf(path.c_str()) + SizeOf(path + ".1") + SizeOf(path + ".2") + SizeOf(path + ".3"), 3 * kLimit - 400);

    // A log opened again on a file that is nearly full counts what it holds.
    unilog_Delete(log);
    // The new limit is the current file's size plus 10. A single line fits in ten bytes only if
    // the log ignores what the file already holds, so the next line must cause exactly one
    // rotation.
    const long before = SizeOf(path);
    const std::string oldest = ReadFile(path + ".2");
    log = unilog_Create("T-rot", "|T-rot", "", static_cast<int>(before) + 10, ll_TRACE);
    unilog_SetStderrLevel(log, ll_ERROR);
    unilog_INFO(log, 0, "some text of the rotation test, line %d", kLines + 1);
    EXPECT_EQ(ReadFile(path + ".3"), oldest) << "one more rotation";
    EXPECT_EQ(Lines(ReadFile(path)).size(), 1u);
    EXPECT_EQ(NumberOf(ReadFile(path)), kLines + 1);
    unilog_Delete(log);

    // No limit: the file only grows.
    unilog *unlimited = unilog_Create("T-unlimited", "|T-unlimited", "", -1, ll_TRACE);
    unilog_SetStderrLevel(unlimited, ll_ERROR);
    for (int i = 1; i <= kLines; ++i) unilog_INFO(unlimited, 0, "some text of the rotation test, line %d", i);
    unilog_Delete(unlimited);
    EXPECT_EQ(Lines(ReadFile(dir.path() + "/T-unlimited.log")).size(), static_cast<size_t>(kLines));
    EXPECT_FALSE(Exists(dir.path() + "/T-unlimited.log.1"));
}

// With its stderr level at WARNING, the first log puts only the warning on stderr, while its file
// gets the warning, the message and the trace. The second log has no file name. Its message still
// reaches stderr, but its debug line does not.
TEST(LogFiles, StandardErrorGetsTheLinesUpToItsOwnLevelWhileTheFileGetsAll) {
    TempDir dir;
    setenv("MARLIN_LOG_DIR", dir.path().c_str(), 1);
    CaptureStderr capture(dir.path() + "/stderr.txt");
    unilog *log = unilog_Create("T-err", "|T-err", "", -1, ll_TRACE);
    unilog_SetStderrLevel(log, ll_WARNING);
    unilog_WARNING(log, 0, "a warning");
    unilog_MESSAGE(log, 0, "a message");
    unilog_TRACE(log, 0, "a trace");
    unilog *console = unilog_Create("T-console", "", "", -1, ll_TRACE);  // no file
    unilog_SetStderrLevel(console, ll_WARNING);
    unilog_MESSAGE(console, 0, "a message without a file");
    unilog_DEBUG(console, 0, "a debug line without a file");
    unilog_Delete(console);
    unilog_Delete(log);
    // Both logs are deleted before stderr is restored, so every line they wrote is in the capture.
    const std::string err = capture.Restore();
    const std::string file = ReadFile(dir.path() + "/T-err.log");
    EXPECT_NE(err.find("WARNING T-err: a warning"), std::string::npos) << err;
    // The search includes the newline so that the console log's longer message does not match.
    EXPECT_EQ(err.find("a message\n"), std::string::npos) << err;
    EXPECT_EQ(err.find("a trace"), std::string::npos) << err;
    EXPECT_NE(err.find("MESSAGE T-console: a message without a file"), std::string::npos) << err;
    EXPECT_EQ(err.find("a debug line without a file"), std::string::npos) << "no line per push floods the journal";
    EXPECT_NE(file.find("WARNING T-err: a warning"), std::string::npos) << file;
    EXPECT_NE(file.find("MESSAGE T-err: a message"), std::string::npos) << file;
    EXPECT_NE(file.find("TRACE T-err: a trace"), std::string::npos) << file;
}

namespace {
// Counts start callbacks; the test expects exactly one.
std::atomic<int> gStarted{0};
void OnStarted(void *) { ++gStarted; }
}  // namespace

// The service's endpoint program is /bin/true here: the pushes, the logs and
// their limits are what is looked at, not the endpoint.
TEST(LogFiles, TheServicePushesWithoutALinePerPushOnStandardErrorAndItsLogsRotate) {
    TempDir dir;
    // /bin/true ends at once, and a free port keeps runs from clashing.
    UseFolder(dir, "node = /bin/true\nport = " + std::to_string(FreePort()) + "\n");
    ASSERT_EQ(AddTag(N(u"L.A"), VT_I4), 0);
    CaptureStderr capture(dir.path() + "/stderr.txt");
    ASSERT_EQ(StartServer(100, OnStarted, nullptr), 0);
    // Waits up to 5 s (500 times 10 ms) for the start callback.
    for (int i = 0; i < 500 && gStarted.load() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(gStarted.load(), 1);
    const std::string adaptorLog = dir.path() + "/Lopc-Sample-exe.log";
    // Five updates spaced 150 ms apart, with a 100 ms period, should each land in a push of their
    // own. The adaptor log should then hold at least five of the per-push lines.
    for (int tick = 1; tick <= 5; ++tick) {
        TagRecord r{};
        r.value.vt = VT_I4;
        r.value.lVal = tick;
        r.quality = 192;
        ASSERT_EQ(UpdateTag(N(u"L.A"), r), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
    }
    // The toolkit's log (where "LightOPC" goes) rotates at 5 MiB.
    const std::string toolkitLog = dir.path() + "/LOPC-exe.log";
    const std::string filler(200, 'x');
    // Writes 200-character error lines under the toolkit log's name until .1 appears. The cap of
    // 40000 lines is about 8 MB, more than the 5 MiB limit.
    for (int written = 0; written < 40000 && !Exists(toolkitLog + ".1"); ++written)
        unilog_Write("LightOPC", ll_ERROR, "filler %s", filler.c_str());
    EXPECT_EQ(StopServer(), 0);
    const std::string err = capture.Restore();

    const std::string text = ReadFile(adaptorLog);
    size_t pushes = 0;
    // Counts occurrences by searching again from one past each match.
    for (size_t at = text.find("All clean. exiting..."); at != std::string::npos;
         at = text.find("All clean. exiting...", at + 1))
        ++pushes;
    EXPECT_GE(pushes, 5u) << "the file keeps the line of every push, at its level:\n" << text;
    EXPECT_NE(text.find("DEBUG Lopc-Sample-exe: All clean. exiting..."), std::string::npos);
    EXPECT_EQ(err.find("All clean"), std::string::npos) << "nothing per push on standard error";
    EXPECT_EQ(err.find("loAddRealTag"), std::string::npos) << "nor a line per tag";

    EXPECT_TRUE(Exists(toolkitLog + ".1"));
    // 5 << 20 is 5242880. The rotated file must be within the limit and no more than 1000 bytes
    // under it, while the current file stays small and no second rotation happened.
    EXPECT_LE(SizeOf(toolkitLog + ".1"), 5 << 20);
    EXPECT_GT(SizeOf(toolkitLog + ".1"), (5 << 20) - 1000);
    EXPECT_LT(SizeOf(toolkitLog), 100000);
    EXPECT_FALSE(Exists(toolkitLog + ".2"));
}
