// Shared pieces of the serial tests: pseudo-terminal pairs, COM numbers
// mapped to them through the ports folder beside the test program, and a
// small scripted peer on the far side of a pty.
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "com_map.h"

namespace serialtest {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

inline long long MsSince(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

// A pseudo-terminal pair. The slave stays open here too, so the master side
// sees no hang-up when the port under test closes.
class Pty {
public:
    Pty() {
        char name[128] = {};
        if (openpty(&master_, &slave_, name, nullptr, nullptr) != 0) return;
        path_ = name;
        fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    }
    ~Pty() {
        CloseMaster();
        CloseSlave();
    }
    Pty(const Pty &) = delete;
    Pty &operator=(const Pty &) = delete;

    bool ok() const { return master_ >= 0 && slave_ >= 0; }
    int master() const { return master_; }
    int slave() const { return slave_; }
    const std::string &path() const { return path_; }
    void CloseMaster() {
        if (master_ >= 0) close(master_);
        master_ = -1;
    }
    void CloseSlave() {
        if (slave_ >= 0) close(slave_);
        slave_ = -1;
    }

private:
    int master_ = -1;
    int slave_ = -1;
    std::string path_;
};

// COM n mapped to a device path by a link in the ports folder. Numbers are
// taken first come, first served, so test processes running side by side
// never share one; links left by a crashed run (whose target is gone) are
// cleared on the way.
class ComLink {
public:
    explicit ComLink(const std::string &target) {
        const std::string dir = serial::PortsDir();
        mkdir(dir.c_str(), 0755);
        for (int n = 1; n <= 255; ++n) {
            const std::string link = dir + "/COM" + std::to_string(n);
            struct stat st;
            if (lstat(link.c_str(), &st) == 0 && stat(link.c_str(), &st) != 0) unlink(link.c_str());
            if (symlink(target.c_str(), link.c_str()) == 0) {
                num_ = n;
                link_ = link;
                target_ = target;
                return;
            }
        }
    }
    // COM n itself, taken over whatever link held it: a line plugged back
    // in under the number it had.
    ComLink(const std::string &target, int n) {
        const std::string dir = serial::PortsDir();
        mkdir(dir.c_str(), 0755);
        const std::string link = dir + "/COM" + std::to_string(n);
        unlink(link.c_str());
        if (symlink(target.c_str(), link.c_str()) == 0) {
            num_ = n;
            link_ = link;
            target_ = target;
        }
    }
    ~ComLink() {
        // Only our own link: once its target is gone, another test may have
        // taken the number over.
        char buf[4096];
        const ssize_t n = link_.empty() ? -1 : readlink(link_.c_str(), buf, sizeof buf);
        if (n >= 0 && std::string(buf, static_cast<size_t>(n)) == target_) unlink(link_.c_str());
    }
    ComLink(const ComLink &) = delete;
    ComLink &operator=(const ComLink &) = delete;

    int num() const { return num_; }

private:
    int num_ = 0;
    std::string link_;
    std::string target_;
};

// A COM number with nothing behind it: no link, and no legacy port either.
inline int UnmappedCom() {
    for (int n = 255; n > 0; --n) {
        struct stat st;
        if (lstat((serial::PortsDir() + "/COM" + std::to_string(n)).c_str(), &st) != 0 &&
            access(("/dev/ttyS" + std::to_string(n - 1)).c_str(), F_OK) != 0)
            return n;
    }
    return 0;
}

// The far side of a pty: collects what the port under test writes and hands
// every new piece to a responder, which may answer on the master descriptor.
class Peer {
public:
    // received: everything so far; fd: the pty master to answer on.
    using Responder = std::function<void(const Bytes &received, int fd)>;

    Peer(int fd, Responder r) : fd_(fd), respond_(std::move(r)) {
        pipe(wake_);
        thread_ = std::thread([this] { Run(); });
    }
    ~Peer() { Stop(); }
    Peer(const Peer &) = delete;
    Peer &operator=(const Peer &) = delete;

    void Stop() {
        if (!thread_.joinable()) return;
        stop_ = true;
        (void)!write(wake_[1], "x", 1);
        thread_.join();
        close(wake_[0]);
        close(wake_[1]);
    }
    Bytes Received() const {
        std::lock_guard<std::mutex> lk(m_);
        return received_;
    }
    void Clear() {
        std::lock_guard<std::mutex> lk(m_);
        received_.clear();
    }

private:
    void Run() {
        while (!stop_) {
            pollfd p[2] = {{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
            if (poll(p, 2, -1) < 0) continue;
            if (p[1].revents) break;
            if (!(p[0].revents & POLLIN)) {
                if (p[0].revents) std::this_thread::sleep_for(std::chrono::milliseconds(5));
                continue;
            }
            uint8_t buf[512];
            const ssize_t n = read(fd_, buf, sizeof buf);
            if (n <= 0) continue;
            Bytes copy;
            {
                std::lock_guard<std::mutex> lk(m_);
                received_.insert(received_.end(), buf, buf + n);
                copy = received_;
            }
            if (respond_) respond_(copy, fd_);
        }
    }

    const int fd_;
    Responder respond_;
    int wake_[2] = {-1, -1};
    std::atomic<bool> stop_{false};
    mutable std::mutex m_;
    Bytes received_;
    std::thread thread_;
};

inline void WriteAll(int fd, const Bytes &b) {
    size_t off = 0;
    while (off < b.size()) {
        const ssize_t n = write(fd, b.data() + off, b.size() - off);
        if (n > 0) {
            off += static_cast<size_t>(n);
        } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
            return;
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
}

}  // namespace serialtest
