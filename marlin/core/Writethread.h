// WriteThread: writes the master's request frames, one per permit. Send
// posts a permit for each frame and collects the result, so each Send
// writes exactly once and sees Sent only after the write has finished.
//
// States, under m_: Idle -> Posted (Send) -> Writing (this thread) -> Done
// (this thread, after Sent is stored) -> Idle (Send collects, or cancels).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "wakeup.h"

class CCOM_master;

class WriteThread {
public:
    // The thread waits for its first permit once started.
    WriteThread(CCOM_master &master, int fd);  // [ui]
    ~WriteThread();                            // [ui] terminates and joins
    WriteThread(const WriteThread &) = delete;
    WriteThread &operator=(const WriteThread &) = delete;

    bool Start();  // [ui] false when the thread could not be created

    // Permits one write of SendLen bytes of SendBuf. The thread must be idle.
    void Post();  // [poll]
    // Waits until the posted frame is done; true when it was, and the thread
    // is idle again. False at the deadline, with the frame still going.
    bool Collect(std::chrono::steady_clock::time_point deadline);  // [poll]
    // Abandons the posted frame (Sent stays clear) and waits until the thread
    // is idle. Prompt: a write blocked by flow control is woken.
    void Cancel();  // [poll]
    // Steady-clock ns when the last frame's final byte went to the tty; 0 if it did not.
    int64_t WrittenAt() const { return writtenAt_.load(std::memory_order_acquire); }  // [poll]
    uint64_t FramesWritten() const { return frames_.load(std::memory_order_acquire); }  // [any]

    // Ends the thread: a thread waiting for a permit ends without writing, a
    // thread writing gives up the frame.
    void Terminate();  // [ui]
    bool Join();       // [ui] false when the thread could not be joined

private:
    enum class State { Idle, Posted, Writing, Done };

    void Run();         // [io]
    bool WriteFrame();  // [io]
    bool GivingUp() const { return cancel_.load(std::memory_order_acquire) || terminate_.load(std::memory_order_acquire); }

    CCOM_master &master_;
    const int fd_;
    serial::WakeFd wake_;
    std::mutex m_;
    std::condition_variable cv_;
    State state_ = State::Idle;  // m_
    std::atomic<bool> cancel_{false};
    std::atomic<bool> terminate_{false};
    std::atomic<int64_t> writtenAt_{0};
    std::atomic<uint64_t> frames_{0};
    std::thread thread_;
};
