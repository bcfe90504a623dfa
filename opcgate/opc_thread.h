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

    // Stop: clears the running flag; the loop ends within a period. [host thread]
    void suspend() override { stop(); }
    void stop();
    void execute() override;

    // True on the service thread itself. [any]
    bool IsServiceThread() const;

private:
    void WaitPeriod();

    StartServerCallback callback_;
    void *arg_;
    std::mutex wakeLock_; // leaf
    std::condition_variable wake_;
    bool stopRequested_ = false;
};

// The default start callback: sets the start signal. [service thread]
void DefaultStartCallback(void *arg);

} // namespace LopcAdaptor

#endif
