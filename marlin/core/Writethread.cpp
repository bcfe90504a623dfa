/*
 * Writes request frames from the master's send buffer to a tty descriptor on a thread of its own,
 * one frame per permit. Post moves the state to Posted and wakes Run. Run marks the frame Writing,
 * calls WriteFrame with m_ released, stores the outcome in master_.Sent and marks it Done; Collect
 * or Cancel then return the state to Idle. WriteFrame checks cancel_ and terminate_ between
 * writes, and the wake descriptor breaks a poll that is blocked on a full output queue.
 */
#include "Writethread.h"

#include <errno.h>
#include <poll.h>
#include <unistd.h>

#include <system_error>

#include "Ccom_master.h"
#include "thread_priority.h"

WriteThread::WriteThread(CCOM_master &master, int fd) : master_(master), fd_(fd) {}

WriteThread::~WriteThread() {
    Terminate();
    Join();
}

bool WriteThread::Start() {
    // Without a valid wake descriptor, Cancel and Terminate could not interrupt a blocked write,
    // so no thread is started.
    if (!wake_.valid()) return false;
    return serial::StartTimeCritical(thread_, [this] { Run(); });
}

void WriteThread::Post() {
    {
        std::lock_guard<std::mutex> lk(m_);
        // The previous frame's cancel flag and time stamp are cleared here, so an old Cancel
        // cannot give up this frame and WrittenAt reads 0 until this frame finishes.
        cancel_.store(false, std::memory_order_release);
        writtenAt_.store(0, std::memory_order_release);
        state_ = State::Posted;
    }
    cv_.notify_all();
}

bool WriteThread::Collect(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock<std::mutex> lk(m_);
    // On timeout the state stays Posted or Writing, so a later Collect or Cancel must still take
    // the frame back before the next Post.
    if (!cv_.wait_until(lk, deadline, [this] { return state_ == State::Done; })) return false;
    state_ = State::Idle;
    return true;
}

void WriteThread::Cancel() {
    std::unique_lock<std::mutex> lk(m_);
    // With nothing posted there is nothing to abandon and no Done to wait for.
    if (state_ == State::Idle) return;
    cancel_.store(true, std::memory_order_release);
    wake_.signal();
    // The wait also ends on terminate_, because a thread that has been told to end may return from
    // Run without ever reaching Done.
    cv_.wait(lk, [this] { return state_ == State::Done || terminate_.load(); });
    state_ = State::Idle;
}

void WriteThread::Terminate() {
    {
        std::lock_guard<std::mutex> lk(m_);
        terminate_.store(true, std::memory_order_release);
    }
    wake_.signal();
    cv_.notify_all();
}

bool WriteThread::Join() {
    return serial::JoinThread(thread_);
}

void WriteThread::Run() {
    for (;;) {
        {
            std::unique_lock<std::mutex> lk(m_);
            cv_.wait(lk, [this] { return state_ == State::Posted || terminate_.load(); });
            // A termination request wins over a permit not yet taken: the
            // frame is not written.
            if (terminate_.load()) return;
            state_ = State::Writing;
        }
        const bool ok = WriteFrame();
        // Sent is stored before Done is published, so a Collect that returns true always sees this
        // frame's result.
        master_.Sent.store(ok, std::memory_order_release);
        {
            std::lock_guard<std::mutex> lk(m_);
            state_ = State::Done;
        }
        cv_.notify_all();
    }
}

bool WriteThread::WriteFrame() {
    const uint8_t *buf = master_.SendBuf;
    const size_t len = static_cast<size_t>(master_.SendLen);
    size_t off = 0;
    while (off < len) {
        if (GivingUp()) return false;
        const ssize_t n = write(fd_, buf + off, len - off);
        if (n > 0) {
            off += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // The output queue is full (or flow control holds it): wait until
            // it takes more, or until the frame is given up.
            pollfd p[2] = {{fd_, POLLOUT, 0}, {wake_.fd(), POLLIN, 0}};
            // A timeout of -1 waits without limit; only the tty or the wake descriptor ends the
            // wait, and EINTR goes round the loop again.
            if (poll(p, 2, -1) < 0 && errno != EINTR) return false;
            // The wake is drained so the next poll does not return at once; GivingUp at the top of
            // the loop decides whether to stop.
            if (p[1].revents & POLLIN) wake_.drain();
            if (p[0].revents & (POLLERR | POLLHUP | POLLNVAL)) {
                master_.LineLost();
                return false;
            }
            continue;
        }
        // Any other error gives up the frame without marking the line lost.
        if (errno == EIO || errno == ENXIO || errno == ENODEV) master_.LineLost();  // a hung-up or unplugged line
        return false;
    }
    // This is reached only once all len bytes are out; with SendLen 0 the loop is skipped and the
    // frame still counts as written.
    writtenAt_.store(SteadyNowNs(), std::memory_order_release);
    frames_.fetch_add(1, std::memory_order_acq_rel);
    return true;
}
