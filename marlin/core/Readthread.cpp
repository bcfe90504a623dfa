#include "Readthread.h"

#include <errno.h>
#include <poll.h>
#include <unistd.h>

#include <system_error>

#include "Ccom_master.h"
#include "Poll_priority.h"
#include "thread_priority.h"

CReadThread::CReadThread(CCOM_master &master, int fd) : master_(master), fd_(fd) {}

CReadThread::~CReadThread() {
    Terminate();
    Join();
}

bool CReadThread::Start() {
    if (!wake_.valid()) return false;
    int refused = 0;
    if (!serial::StartTimeCritical(
            thread_, [this] { Run(); }, &refused))
        return false;
    NotePollPriority(refused);
    return true;
}

void CReadThread::Suspend() {
    std::unique_lock<std::mutex> lk(m_);
    suspended_ = true;
    wake_.signal();
    cv_.wait(lk, [this] { return held_ || terminate_.load() || !thread_.joinable(); });
}

void CReadThread::Resume() {
    {
        std::lock_guard<std::mutex> lk(m_);
        suspended_ = false;
    }
    cv_.notify_all();
}

void CReadThread::Terminate() {
    {
        std::lock_guard<std::mutex> lk(m_);
        terminate_.store(true, std::memory_order_release);
    }
    wake_.signal();
    cv_.notify_all();
}

bool CReadThread::Join() { return serial::JoinThread(thread_); }

void CReadThread::TakeLine() {
    std::unique_lock<std::mutex> lk(m_);
    exchanging_ = true;
    if (!onLine_) return;
    wake_.signal();
    cv_.wait(lk, [this] { return !onLine_ || terminate_.load(); });
}

void CReadThread::ReleaseLine() {
    std::lock_guard<std::mutex> lk(m_);
    exchanging_ = false;
    lastExchangeEndNs_ = SteadyNowNs();
}

bool CReadThread::GoOnLine() {
    if (exchanging_ || SteadyNowNs() - lastExchangeEndNs_ < kIdleAfterNs) return false;
    onLine_ = true;
    return true;
}

void CReadThread::Run() {
    bool hungUp = false;
    while (!terminate_.load(std::memory_order_acquire)) {
        bool onLine = false;
        {
            std::unique_lock<std::mutex> lk(m_);
            if (suspended_) {
                held_ = true;
                cv_.notify_all();
                cv_.wait(lk, [this] { return !suspended_ || terminate_.load(); });
                held_ = false;
                continue;
            }
            if (!hungUp) onLine = GoOnLine();
        }

        if (!onLine) {
            // A dead line, or exchanges going on: wait for a wake-up or the
            // next look (and try the tty again).
            pollfd w{wake_.fd(), POLLIN, 0};
            if (poll(&w, 1, hungUp ? kHungUpRetryMs : kIdleCheckMs) > 0 && (w.revents & POLLIN)) wake_.drain();
            hungUp = false;
            continue;
        }

        pollfd p[2] = {{fd_, POLLIN, 0}, {wake_.fd(), POLLIN, 0}};
        const int ready = poll(p, 2, kIdleCheckMs);
        if (ready < 0 && errno != EINTR) hungUp = true;  // never retry a failing poll at full speed
        if (ready > 0 && (p[1].revents & POLLIN)) wake_.drain();
        if (ready > 0 && (p[0].revents & POLLIN)) {
            // The generation is taken with the read, under the read lock that
            // the purge takes too: bytes read before a purge carry the old
            // generation and are dropped, bytes read after it the new one.
            std::lock_guard<std::mutex> rd(master_.ReadLock());
            const uint32_t generation = master_.Generation();
            const ssize_t n = read(fd_, master_.ReadChunk, sizeof master_.ReadChunk);
            if (n > 0) {
                // Nothing is asked while this thread reads: the bytes are strays.
                const int64_t at = SteadyNowNs();
                master_.NoteStray(at);
                master_.Deliver(generation, master_.ReadChunk, static_cast<size_t>(n), at);
            } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
                hungUp = true;  // end of file or EIO: the line is gone
            }
        } else if (ready > 0 && (p[0].revents & (POLLHUP | POLLERR | POLLNVAL))) {
            hungUp = true;
        }
        {
            std::lock_guard<std::mutex> lk(m_);
            onLine_ = false;
        }
        cv_.notify_all();
        if (hungUp) master_.LineLost();
    }
    {
        std::lock_guard<std::mutex> lk(m_);
        onLine_ = false;
    }
    cv_.notify_all();
}
