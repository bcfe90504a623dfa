// OPCThread: the service thread. It opens the logs, enters COM, creates the
// toolkit service with every tag registered, offers the class object, and
// pushes the table into the service's cache whenever the host has updated
// a tag, until stopped; then it tears everything down in reverse order.
#ifndef MARLIN_OPCGATE_OPC_THREAD_H
#define MARLIN_OPCGATE_OPC_THREAD_H

#include <condition_variable>
#include <mutex>

#include "opcgate.h"
#include "vfx_thread.h"

namespace LopcAdaptor {

class OPCThread final : public Vfx::Thread<OPCThread> {
public:
    OPCThread(StartServerCallback callback, void *arg);
    ~OPCThread() override;

    // Stop: requests the end of the loop, which ends within a period (at
    // once when it has not begun), and clears the table's running flag.
    // [host thread, or the service thread from the start callback]
    void suspend() override { stop(); }
    void stop();
    void execute() override;

    // True on the service thread itself. [any]
    bool IsServiceThread() const;

private:
    // Sets the table's running flag unless a stop came first; false then.
    bool BeginRunning();
    // Waits until the next look for updates (a few ms) or a stop; false
    // when stopped.
    bool WaitPeriod();

    StartServerCallback callback_;
    void *arg_;
    // The stop request is the loop's one condition. It and the table's
    // running flag change together under this lock (taken before the
    // table's state lock), so a stop either comes before the loop begins,
    // which then never runs, or while it runs, which then ends.
    std::mutex wakeLock_;
    std::condition_variable wake_;
    bool stopRequested_ = false;
};

// Opens the toolkit's log file ("LOPC-exe", which the toolkit's "LightOPC"
// lines go to). [host thread before the service thread, the service thread]
void OpenToolkitLog();

// The default start callback: sets the start signal. [service thread]
void DefaultStartCallback(void *arg);

}  // namespace LopcAdaptor

#endif
