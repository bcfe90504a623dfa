#include "tty_open.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace serial {

OpenFailure ClassifyOpenError(int err) {
    switch (err) {
    case EBUSY:
    case EWOULDBLOCK: return OpenFailure::Busy;  // the advisory lock is held (EAGAIN is the same value)
    case EACCES:
    case EPERM: return OpenFailure::NoPermission;
    case ENOENT:
    case ENODEV:
    case ENXIO:
    case ENOTDIR: return OpenFailure::NotFound;
    default: return OpenFailure::Other;
    }
}

const char *OpenFailureText(OpenFailure f) {
    switch (f) {
    case OpenFailure::Busy: return "Порт занят";
    // Serial ports belong to the dialout group on Debian and its kin; a
    // process takes its groups at start, so joining one needs a restart.
    case OpenFailure::NoPermission:
        return "Нет прав на доступ к порту: пользователь программы должен входить в группу dialout "
               "(после добавления в группу программу нужно запустить снова)";
    case OpenFailure::NotFound: return "Порт не найден";
    case OpenFailure::Other: break;
    }
    return "Ошибка связи с портом";
}

int OpenExclusive(const std::string &path, int *err) {
    int e = 0;
    int fd = -1;
    if (path.empty()) {
        e = ENOENT;
    } else {
        do {
            fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        } while (fd < 0 && errno == EINTR);
        if (fd < 0) {
            e = errno;
        } else if (isatty(fd) != 1) {
            e = ENOTTY;
        } else if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            e = errno;
        } else if (ioctl(fd, TIOCEXCL) != 0) {
            e = errno;
            flock(fd, LOCK_UN);
        }
    }
    if (e != 0) {
        if (fd >= 0) close(fd);
        if (err) *err = e;
        return -1;
    }
    if (err) *err = 0;
    return fd;
}

int CloseExclusive(int fd) {
    if (fd < 0) return EBADF;
    // Exclusivity belongs to the tty, not to this descriptor: a tty that
    // another process also holds open (the far side of a pseudo-terminal)
    // would stay exclusive after our close. A hung-up tty refuses the
    // request (EIO) but has nothing left to give up; the lock goes with the
    // descriptor. So only the close itself can fail.
    ioctl(fd, TIOCNXCL);
    flock(fd, LOCK_UN);
    if (close(fd) != 0 && errno != EINTR) return errno;
    return 0;
}

}  // namespace serial
