// CReadThread: collects every byte that arrives on the port into the master's
// reply buffer and lets the master signal a whole reply. It waits in poll() on
// the tty and on a wake-up descriptor, so that Close, a suspension or a
// termination reaches it at once. A hung-up or unplugged line (POLLHUP, EIO)
// is reported to the master, which reopens the port, and is looked at again
// five times a second meanwhile instead of being polled in a loop.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "wakeup.h"

class CCOM_master;

class CReadThread {
public:
    static constexpr int kHungUpRetryMs = 200;

    CReadThread(CCOM_master &master, int fd);  // [ui]
    ~CReadThread();                            // [ui] terminates and joins
    CReadThread(const CReadThread &) = delete;
    CReadThread &operator=(const CReadThread &) = delete;

    bool Start();  // [ui] false when the thread could not be created

    // Holds the thread between two reads; returns once it is held. Bytes
    // that arrive meanwhile wait in the tty's queue.
    void Suspend();  // [ui]
    void Resume();   // [ui]
    void Terminate();  // [ui]
    bool Join();       // [ui] false when the thread could not be joined

    std::thread::native_handle_type NativeHandle() { return thread_.native_handle(); }  // [ui]

private:
    void Run();  // [io]

    CCOM_master &master_;
    const int fd_;
    serial::WakeFd wake_;
    std::mutex m_;
    std::condition_variable cv_;
    bool suspended_ = false;  // m_
    bool held_ = false;       // m_: the thread is waiting in the suspension
    std::atomic<bool> terminate_{false};
    std::thread thread_;
};
