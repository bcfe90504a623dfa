#include "Single_instance.h"

#include <QLocalSocket>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace {
constexpr const char *kLockName = "Marlin";
constexpr const char *kSocketName = "VIzu_REV";

QString SocketPath() { return QString::fromStdString(SingleInstance::RuntimeDir() + "/" + kSocketName); }
}  // namespace

std::string SingleInstance::RuntimeDir() {
    if (const char *xdg = std::getenv("XDG_RUNTIME_DIR"); xdg && *xdg) return xdg;
    const std::string dir = "/tmp/marlin-" + std::to_string(getuid());
    mkdir(dir.c_str(), 0700);
    return dir;
}

SingleInstance::~SingleInstance() {
    if (server_) server_->close();
    if (lockFd_ >= 0) close(lockFd_);  // the lock goes with the descriptor
}

bool SingleInstance::Acquire() {
    const std::string path = RuntimeDir() + "/" + kLockName;
    lockFd_ = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    // A runtime folder we cannot write to is no proof of another instance:
    // run without the guard rather than refuse to serve.
    if (lockFd_ < 0) return true;
    if (flock(lockFd_, LOCK_EX | LOCK_NB) == 0) return true;
    close(lockFd_);
    lockFd_ = -1;
    return false;
}

bool SingleInstance::PokeRunning(int timeoutMs) {
    QLocalSocket socket;
    socket.connectToServer(SocketPath());
    if (!socket.waitForConnected(timeoutMs)) return false;
    socket.write("raise\n");
    socket.waitForBytesWritten(timeoutMs);
    socket.disconnectFromServer();
    return true;
}

bool SingleInstance::Listen(std::function<void()> onPoke) {
    onPoke_ = std::move(onPoke);
    server_ = std::make_unique<QLocalServer>();
    // The lock is ours, so a socket file left there belongs to a dead instance.
    QLocalServer::removeServer(SocketPath());
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    QObject::connect(server_.get(), &QLocalServer::newConnection, server_.get(), [this] {
        while (QLocalSocket *peer = server_->nextPendingConnection()) {
            QObject::connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
            if (onPoke_) onPoke_();
        }
    });
    return server_->listen(SocketPath());
}
