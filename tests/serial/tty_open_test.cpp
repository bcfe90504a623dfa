// COM numbers to device paths, exclusive open, and the message each failure
// of an open shows.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <fstream>

#include "com_map.h"
#include "serial_fixture.h"
#include "tty_open.h"

namespace {

using namespace serial;

// A scratch directory under /tmp that the tests fill with plain files and COM links, removed with
// all its contents when the object goes out of scope.
class TempDir {
public:
    TempDir() {
        char tmpl[] = "/tmp/marlin-ports-XXXXXX";
        path_ = mkdtemp(tmpl);
    }
    ~TempDir() { std::system(("rm -rf '" + path_ + "'").c_str()); }
    const std::string &path() const { return path_; }

private:
    std::string path_;
};

// Each errno goes through ClassifyOpenError and then OpenFailureText, so errnos of one class share
// a text: EBUSY and EWOULDBLOCK one message, EACCES and EPERM the permission one, the four
// missing-device errnos another, and EIO, ENOTTY and EINVAL a fourth.
TEST(OpenErrors, EachErrnoShowsItsMessage) {
    const char *const kNoPermission = "Нет прав на доступ к порту: пользователь программы должен входить в группу "
                                      "dialout (после добавления в группу программу нужно запустить снова)";
    struct Case {
        int err;
        const char *text;
    };
    const Case cases[] = {
        {EBUSY, "Порт занят"},
        {EWOULDBLOCK, "Порт занят"},
        {EACCES, kNoPermission},
        {EPERM, kNoPermission},
        {ENOENT, "Порт не найден"},
        {ENODEV, "Порт не найден"},
        {ENXIO, "Порт не найден"},
        {ENOTDIR, "Порт не найден"},
        {EIO, "Ошибка связи с портом"},
        {ENOTTY, "Ошибка связи с портом"},
        {EINVAL, "Ошибка связи с портом"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.err);
        EXPECT_STREQ(OpenFailureText(ClassifyOpenError(c.err)), c.text);
    }
}

// err starts at -1 so the check below shows that a successful open sets it to 0; the second open
// must then fail as Busy until CloseExclusive releases the first descriptor.
TEST(ExclusiveOpen, ASecondOpenOfAnOpenPortIsBusyUntilTheFirstCloses) {
    serialtest::Pty pty;
    ASSERT_TRUE(pty.ok());
    int err = -1;
    const int first = OpenExclusive(pty.path(), &err);
    ASSERT_GE(first, 0);
    EXPECT_EQ(err, 0);
    EXPECT_EQ(OpenExclusive(pty.path(), &err), -1);
    EXPECT_EQ(ClassifyOpenError(err), OpenFailure::Busy) << err;
    EXPECT_EQ(CloseExclusive(first), 0);
    const int again = OpenExclusive(pty.path(), &err);
    EXPECT_GE(again, 0) << err;
    EXPECT_EQ(CloseExclusive(again), 0);
    // The non-blocking open: the descriptor never blocks a read.
    const int fd = OpenExclusive(pty.path(), &err);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(fcntl(fd, F_GETFL) & O_NONBLOCK);
    CloseExclusive(fd);
}

// The empty path and a path below a regular file both count as NotFound, like a missing entry,
// while a regular file that exists but is no terminal lands in Other.
TEST(ExclusiveOpen, WhatIsNoPortFailsWithTheRightCause) {
    TempDir dir;
    const std::string file = dir.path() + "/plain";
    close(open(file.c_str(), O_CREAT | O_WRONLY, 0644));
    struct Case {
        std::string path;
        OpenFailure failure;
    };
    const Case cases[] = {
        {dir.path() + "/missing", OpenFailure::NotFound},
        {"", OpenFailure::NotFound},
        {file, OpenFailure::Other},  // a file, not a terminal
        {file + "/below", OpenFailure::NotFound},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        int err = 0;
        EXPECT_EQ(OpenExclusive(c.path, &err), -1);
        EXPECT_EQ(ClassifyOpenError(err), c.failure) << err;
    }
}

// COM3 links to a live pty, COM7 to a path that does not exist and COM9 to a regular file, the
// three cases ComDevicePath and ListComPorts tell apart.
TEST(ComMap, ANumberIsItsLinkInThePortsFolderElseTheLegacyPort) {
    TempDir dir;
    serialtest::Pty pty;
    ASSERT_TRUE(pty.ok());
    ASSERT_EQ(symlink(pty.path().c_str(), (dir.path() + "/COM3").c_str()), 0);
    ASSERT_EQ(symlink("/nonexistent/tty", (dir.path() + "/COM7").c_str()), 0);
    const std::string file = dir.path() + "/plain";
    close(open(file.c_str(), O_CREAT | O_WRONLY, 0644));
    ASSERT_EQ(symlink(file.c_str(), (dir.path() + "/COM9").c_str()), 0);

    EXPECT_EQ(ComDevicePath(3, dir.path()), dir.path() + "/COM3");
    EXPECT_EQ(ComDevicePath(7, dir.path()), dir.path() + "/COM7") << "a dead link still names the port";
    // No entry: the legacy port where the kernel found a UART, else the
    // entry's place, where a link may still appear.
    for (const int n : {1, 4, 200}) {
        SCOPED_TRACE(n);
        // COMn stands for ttyS(n-1), and a nonzero number in its sysfs type file marks a UART the
        // kernel found, so COM1 checks ttyS0 and COM200 checks ttyS199.
        std::ifstream type("/sys/class/tty/ttyS" + std::to_string(n - 1) + "/type");
        int t = 0;
        const bool uart = type >> t && t != 0;
        EXPECT_EQ(ComDevicePath(n, dir.path()),
                  uart ? "/dev/ttyS" + std::to_string(n - 1) : dir.path() + "/COM" + std::to_string(n));
    }
    EXPECT_EQ(ComDevicePath(200, dir.path()), dir.path() + "/COM200");
    // COM numbers start at 1, so 0 gives the empty path.
    EXPECT_EQ(ComDevicePath(0, dir.path()), "");

    // Only links that lead to a tty are listed, in ascending order, so 3 is in the list while 7
    // and 9 are left out.
    const std::vector<int> list = ListComPorts(dir.path());
    EXPECT_NE(std::find(list.begin(), list.end(), 3), list.end());
    EXPECT_EQ(std::find(list.begin(), list.end(), 7), list.end()) << "leads nowhere";
    EXPECT_EQ(std::find(list.begin(), list.end(), 9), list.end()) << "leads to no tty";
    EXPECT_TRUE(std::is_sorted(list.begin(), list.end()));

    // An open port stays in the list.
    int err = 0;
    // The list must still show a port that a descriptor holds open exclusively.
    const int fd = OpenExclusive(dir.path() + "/COM3", &err);
    ASSERT_GE(fd, 0);
    const std::vector<int> whileOpen = ListComPorts(dir.path());
    EXPECT_NE(std::find(whileOpen.begin(), whileOpen.end(), 3), whileOpen.end());
    CloseExclusive(fd);
}

}  // namespace
