// Vfx::Thread: a thread object created suspended. The thread starts its
// body (execute) at the first resume; destroying the object waits until
// the thread has ended. A thread cannot be stopped from outside on this
// platform: suspend only holds back a thread whose body has not begun.
#ifndef MARLIN_OPCGATE_VFX_THREAD_H
#define MARLIN_OPCGATE_VFX_THREAD_H

#include <condition_variable>
#include <mutex>
#include <thread>

namespace Vfx {

template <class Derived> class Thread {
public:
    Thread() : thread_([this] { Start(); }) {}
    virtual ~Thread() { Join(); }
    Thread(const Thread &) = delete;
    Thread &operator=(const Thread &) = delete;

    // Lets the body run; nothing when it is not held back. [any]
    virtual void resume() {
        {
            std::lock_guard<std::mutex> lock(gateLock_);
            if (!suspended_) return;
            suspended_ = false;
        }
        gate_.notify_all();
    }
    // Holds the body back when it has not begun. [any]
    virtual void suspend() {
        std::lock_guard<std::mutex> lock(gateLock_);
        suspended_ = true;
    }
    // The thread's body. [the thread]
    virtual void execute() = 0;

    std::thread::id id() const { return thread_.get_id(); }
    bool suspended() {
        std::lock_guard<std::mutex> lock(gateLock_);
        return suspended_;
    }

protected:
    // Waits until the thread has ended; a derived class calls this first in
    // its destructor, so that its body never runs on a half-destroyed object.
    // A thread whose body never began ends without running it. [any but the thread]
    void Join() {
        {
            std::lock_guard<std::mutex> lock(gateLock_);
            cancelled_ = true;
        }
        gate_.notify_all();
        if (thread_.joinable()) thread_.join();
    }

private:
    void Start() {
        {
            std::unique_lock<std::mutex> lock(gateLock_);
            gate_.wait(lock, [this] { return !suspended_ || cancelled_; });
            if (suspended_) return;
        }
        execute();
    }

    std::mutex gateLock_;  // leaf
    std::condition_variable gate_;
    bool suspended_ = true;
    bool cancelled_ = false;
    std::thread thread_;  // last: starts once the members above exist
};

}  // namespace Vfx

#endif
