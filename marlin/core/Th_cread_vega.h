// CRead_Vega: the polling thread of one port. Calls, for every device of the
// port in turn, the driver's fnUpdateData (one whole poll cycle, whose
// exchanges go through the port's master) and then fnReadData (the driver
// copies its tags into the device's data records), over and over, with no
// pause of its own: the exchanges set the pace.
//
// A device whose exchanges keep failing is demoted (see DeviceHealth): it is
// polled only when its probe is due, so that a dead instrument does not
// starve the live ones on its line. Demotion and its end are logged, and the
// port's state (its line lost, its demoted devices) is one notice per port
// that never holds this thread.
//
// Created waiting at a start gate (the suspended state); Resume opens it
// once. A termination request is seen between driver calls, never inside one.
// A port that is not open fails every exchange at once; its passes are paced
// by its WaitTime so that such a port never takes a processor for itself.
//
// Lock order: m_ (the link to the port: the port object, its device list and
// the done event) before the port's data lock, which is held around
// fnReadData. fnUpdateData runs with no lock held.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "drv_contract.h"
#include "sync.h"

class CCOM_Obj;
class CCOM_master;
class CDivObj;
class FreshValues;

class CRead_Vega {
public:
    // The thread waits at the start gate until Resume or Terminate.
    CRead_Vega(CCOM_Obj *port, ManualResetEvent *done);  // [ui]
    // Joins the thread; it must have been asked to terminate.
    ~CRead_Vega();  // [ui]
    CRead_Vega(const CRead_Vega &) = delete;
    CRead_Vega &operator=(const CRead_Vega &) = delete;

    bool Start();      // [ui] creates the thread, at time-critical priority where permitted
    void Resume();     // [ui] opens the start gate (live start)
    void Terminate();  // [ui] asks the loop to end after the driver call in progress
    // True when the loop has ended (with the done event set, or after a driver
    // call threw) within the time.
    bool WaitEnded(std::chrono::milliseconds timeout);  // [ui]
    bool Ended() const;                                 // [any]
    bool Started() const { return resumed_.load(); }    // [any] the gate was opened by Resume
    // Cuts the link to the port after Terminate: from now on the thread never
    // touches the port object or its done event, only the device it is
    // calling (whose object the caller keeps alive until Ended).
    void Detach();  // [ui]
    bool Join();    // [ui]
    // Where the thread marks its port (as index) after each device whose
    // records it has read; null: nowhere. No mark is made after it returns
    // null.
    void SetFreshSink(FreshValues *sink, size_t index);  // [ui]

    // The device-call slots, refreshed from each device before it is polled.
    PfnUpdateData fnUpdate = nullptr;  // [poll]
    PfnReadData fnRead = nullptr;      // [poll]
    uint32_t param = 0;                // [poll]
    sTagData_dll *pSigData = nullptr;  // [poll]
    static constexpr uint32_t kThirdArg = 0;

    // The shortest pause before a pass on a port that cannot talk.
    static constexpr int kMinIdlePauseMs = 50;

private:
    void Run();                        // [poll]
    void Loop();                       // [poll]
    void PauseIfIdle(size_t devices);  // [poll]
    void Pause(int ms);                // [poll] ends early on Terminate
    // After a device's poll: its demotion or its return, logged.
    void Judge(CCOM_master &master, CDivObj &dev);  // [poll]
    // The port's notice, when its state changed.
    void Notify(CCOM_master &master);                   // [poll]
    static std::string DeviceText(const CDivObj &dev);  // [any] "Сокол (адрес 1)"
    bool Terminating() const { return terminate_.load(std::memory_order_acquire); }

    mutable std::mutex m_;
    std::condition_variable cv_;
    CCOM_Obj *port_;                // m_
    ManualResetEvent *done_;        // m_
    FreshValues *fresh_ = nullptr;  // m_, marked with m_ held
    size_t freshIndex_ = 0;         // m_
    bool gateOpen_ = false;         // m_
    bool ended_ = false;            // m_
    std::atomic<bool> resumed_{false};
    std::atomic<bool> terminate_{false};
    std::thread thread_;
    std::string notice_;        // [poll] the text of the port's notice shown last
    uint64_t noticeState_ = 0;  // [poll] the port's state it was built for
};
