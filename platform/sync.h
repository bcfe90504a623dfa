// Kernel-object stand-ins: a manual-reset event and a critical section.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

// A manual-reset event: stays signalled until reset; every waiter sees it.
class ManualResetEvent {
public:
    explicit ManualResetEvent(bool signalled = false) : signalled_(signalled) {}
    ManualResetEvent(const ManualResetEvent &) = delete;
    ManualResetEvent &operator=(const ManualResetEvent &) = delete;

    void set() {  // [any]
        {
            std::lock_guard<std::mutex> lk(m_);
            signalled_ = true;
        }
        cv_.notify_all();
    }
    void reset() {  // [any]
        std::lock_guard<std::mutex> lk(m_);
        signalled_ = false;
    }
    bool isSet() const {  // [any]
        std::lock_guard<std::mutex> lk(m_);
        return signalled_;
    }
    // True when the event was (or became) signalled within the time.
    bool wait(std::chrono::milliseconds timeout) {  // [any]
        std::unique_lock<std::mutex> lk(m_);
        return cv_.wait_for(lk, timeout, [this] { return signalled_; });
    }
    void wait() {  // [any]
        std::unique_lock<std::mutex> lk(m_);
        cv_.wait(lk, [this] { return signalled_; });
    }

private:
    mutable std::mutex m_;
    std::condition_variable cv_;
    bool signalled_;
};

// A critical section: a recursive lock, as the original platform's is.
class CriticalSection {
public:
    void lock() { m_.lock(); }      // [any]
    void unlock() { m_.unlock(); }  // [any]
    bool try_lock() { return m_.try_lock(); }

private:
    std::recursive_mutex m_;
};
