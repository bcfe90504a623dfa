/*
 * Keeps one instance per user. Acquire takes an exclusive, non-blocking flock on a lock file in
 * the runtime folder. Listen then serves a local socket there whose connections call onPoke, and
 * PokeRunning connects to that socket from a second instance. RuntimeDir chooses the folder and
 * checks that a fallback one is private; when none is usable, the instance runs unguarded and
 * Listen does nothing. Acquire must come before Listen, which removes an old socket file on the
 * ground that the lock is held.
 */
#include "Single_instance.h"

#include <QLocalSocket>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dialogs.h"

namespace {
constexpr const char *kLockName = "Marlin";
constexpr const char *kSocketName = "VIzu_REV";

QString SocketPath() { return QString::fromStdString(SingleInstance::RuntimeDir() + "/" + kSocketName); }

// Why dir, made 0700 when missing, is no private folder of this user;
// empty when it is one.
std::string PrivateFolderProblem(const std::string &dir) {
    // EEXIST is accepted; lstat then checks the existing entry without following links, so a link
    // is reported rather than its target.
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return std::string("её не создать: ") + std::strerror(errno);
    struct stat st;
    if (lstat(dir.c_str(), &st) != 0) return std::string("её не открыть: ") + std::strerror(errno);
    if (S_ISLNK(st.st_mode)) return "это символическая ссылка";
    if (!S_ISDIR(st.st_mode)) return "это не папка";
    if (st.st_uid != getuid()) return "она принадлежит другому пользователю (uid " + std::to_string(st.st_uid) + ")";
    // Any group or other permission bit rejects the folder: mode 0755 has 055 in those bits, and
    // the text shows "0755".
    if ((st.st_mode & 077) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        return std::string("она открыта другим пользователям (права ") + mode + ")";
    }
    return {};
}

}  // namespace

std::string SingleInstance::RuntimeDir(std::string *problem) {
    // XDG_RUNTIME_DIR is used as it is, without the privacy check; an empty value counts as unset.
    if (const char *xdg = std::getenv("XDG_RUNTIME_DIR"); xdg && *xdg) return xdg;
    const char *tmp = std::getenv("TMPDIR");
    // A TMPDIR not starting with '/' is ignored; uid 1000 with no TMPDIR gives /tmp/marlin-1000.
    const std::string dir = std::string(tmp && *tmp == '/' ? tmp : "/tmp") + "/marlin-" + std::to_string(getuid());
    const std::string why = PrivateFolderProblem(dir);
    if (why.empty()) return dir;
    if (problem)
        *problem = "Папка " + dir + " не годится для защиты от повторного запуска: " + why +
                   ". Программа работает без этой защиты. Удалите папку или задайте XDG_RUNTIME_DIR.";
    return {};
}

SingleInstance::~SingleInstance() {
    if (server_) server_->close();
    if (lockFd_ >= 0) close(lockFd_);  // the lock goes with the descriptor
}

bool SingleInstance::Acquire() {
    std::string problem;
    const std::string dir = RuntimeDir(&problem);
    if (dir.empty()) {
        Dialogs().message(MsgKind::Warning, problem, "Marlin");
        unguarded_ = true;
        return true;
    }
    const std::string path = dir + "/" + kLockName;
    // O_CLOEXEC keeps child processes from inheriting the descriptor and with it the lock.
    lockFd_ = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    // A runtime folder we cannot write to is no proof of another instance:
    // run without the guard rather than refuse to serve.
    if (lockFd_ < 0) return true;
    // LOCK_NB makes a held lock fail at once instead of waiting; the descriptor is then closed,
    // and false means another instance holds the lock.
    if (flock(lockFd_, LOCK_EX | LOCK_NB) == 0) return true;
    close(lockFd_);
    lockFd_ = -1;
    return false;
}

bool SingleInstance::PokeRunning(int timeoutMs) {
    // Without a runtime folder there is no socket path to reach.
    if (RuntimeDir().empty()) return false;
    QLocalSocket socket;
    socket.connectToServer(SocketPath());
    if (!socket.waitForConnected(timeoutMs)) return false;
    // The waits are bounded by timeoutMs; true reflects only that the connection was made.
    socket.write("raise\n");
    socket.waitForBytesWritten(timeoutMs);
    socket.disconnectFromServer();
    return true;
}

bool SingleInstance::Listen(std::function<void()> onPoke) {
    if (unguarded_) return false;
    onPoke_ = std::move(onPoke);
    server_ = std::make_unique<QLocalServer>();
    // The lock is ours, so a socket file left there belongs to a dead instance.
    QLocalServer::removeServer(SocketPath());
    // UserAccessOption limits connections to the same user.
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    QObject::connect(server_.get(), &QLocalServer::newConnection, server_.get(), [this] {
        // Drains every pending connection. Any connection counts as a poke, as nothing is read
        // from it, and each peer deletes itself on disconnect.
        while (QLocalSocket *peer = server_->nextPendingConnection()) {
            QObject::connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
            if (onPoke_) onPoke_();
        }
    });
    return server_->listen(SocketPath());
}
