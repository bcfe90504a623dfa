// CReadThread: watches the port while no exchange is going on. The polling
// thread reads the replies to its own requests; between exchanges, and when
// none have come for a while, this thread takes what arrives into the
// master's reply buffer (where a purge or a newer generation drops it) and
// notices a line that hangs up. It waits in poll() on the tty and on a
// wake-up descriptor, so that an exchange, Close, a suspension or a
// termination reaches it at once. A hung-up or unplugged line (POLLHUP, EIO)
// is reported to the master, which reopens the port, and is looked at again
// five times a second meanwhile instead of being polled in a loop.
//
// Lock order: the master's ioLock_ before m_ before the master's readLock_.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "wakeup.h"

class CCOM_master;

class CReadThread {
public:
    static constexpr int kHungUpRetryMs = 200;
    // While exchanges come, the thread stays off the tty; it watches the
    // line again once none has come for this long, and looks whether that is
    // so this often.
    static constexpr int64_t kIdleAfterNs = 1000000000;
    static constexpr int kIdleCheckMs = 200;

    CReadThread(CCOM_master &master, int fd);  // [ui]
    ~CReadThread();                            // [ui] terminates and joins
    CReadThread(const CReadThread &) = delete;
    CReadThread &operator=(const CReadThread &) = delete;

    bool Start();  // [ui] false when the thread could not be created

    // Holds the thread between two reads; returns once it is held. Bytes
    // that arrive meanwhile wait in the tty's queue.
    void Suspend();    // [ui]
    void Resume();     // [ui]
    void Terminate();  // [ui]
    bool Join();       // [ui] false when the thread could not be joined

    // The polling thread takes the line for an exchange: returns once this
    // thread is off the tty, and keeps it off until ReleaseLine. Costs one
    // uncontended lock while exchanges follow each other.
    void TakeLine();     // [poll]
    void ReleaseLine();  // [poll]

    std::thread::native_handle_type NativeHandle() { return thread_.native_handle(); }  // [ui]

private:
    void Run();  // [io]
    // Whether the line is idle (no exchange now, none for kIdleAfterNs); if
    // so the thread is marked as on the tty. Under m_.
    bool GoOnLine();  // [io]

    CCOM_master &master_;
    const int fd_;
    serial::WakeFd wake_;
    std::mutex m_;
    std::condition_variable cv_;
    bool suspended_ = false;         // m_
    bool held_ = false;              // m_: the thread is waiting in the suspension
    bool exchanging_ = false;        // m_: the polling thread has the line
    bool onLine_ = false;            // m_: the thread polls or reads the tty
    int64_t lastExchangeEndNs_ = 0;  // m_
    std::atomic<bool> terminate_{false};
    std::thread thread_;
};
