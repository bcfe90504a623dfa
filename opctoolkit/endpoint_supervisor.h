// Supervision of the endpoint process: the supervisor's thread starts it,
// starts it again when it ends unexpectedly (after a delay that grows while
// it keeps failing), reaps it, and stops starting new ones once the service
// stops. While a process runs, the same thread serves its socket through the
// handler (EndpointDispatch), so the child's death signal, tied to the thread
// that started it, and the reading of its messages share one thread.
//
// Lock: lock_ guards the process state and is a leaf: the handler is never
// called, nor any other lock taken, while it is held.
#ifndef MARLIN_OPCTOOLKIT_ENDPOINT_SUPERVISOR_H
#define MARLIN_OPCTOOLKIT_ENDPOINT_SUPERVISOR_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "endpoint_process.h"

namespace opctoolkit {

// What the supervisor tells of each process. [supervisor thread, all]
class EndpointHandler {
public:
    // A process has started: the service's first one, or one started anew.
    virtual void Started(const SpawnedEndpoint &child, bool first) = 0;
    // Takes the process's messages until its socket ends. False on a fault
    // of the protocol: the supervisor then kills the process.
    virtual bool Serve(const SpawnedEndpoint &child) = 0;
    // The process has ended (or could not be started again): how says so
    // ("exit status 2", "could not be started: ..."). True when that was
    // expected: the service stops, and no process is started again.
    virtual bool Ended(const std::string &how) = 0;
    // After Ended, once the stopping service has been told the process is
    // gone: what the process held (its sessions) is let go.
    virtual void Released() = 0;

protected:
    ~EndpointHandler() = default;
};

class EndpointSupervisor {
public:
    EndpointSupervisor(std::string node, std::string script) : node_(std::move(node)), script_(std::move(script)) {}
    // Closes every process's socket; the thread has been joined (Join).
    ~EndpointSupervisor();
    EndpointSupervisor(const EndpointSupervisor &) = delete;
    EndpointSupervisor &operator=(const EndpointSupervisor &) = delete;

    // Starts the thread and waits until the first process runs (the handler
    // has been told): 0, or the errno of the failure, the thread then ended
    // and joined. [any]
    int Start(EndpointHandler *handler);
    // No process is started any more; waits up to `wait` for the current
    // one to end (its handler having asked it to), kills it when it does
    // not, and shuts every socket down so that nothing blocks on them.
    // [any, not the supervisor thread]
    void Stop(std::chrono::milliseconds wait);
    // Waits for the thread to end (after Stop). [any, not the supervisor thread]
    void Join();
    // The Node.js program it runs. [any]
    const std::string &Program() const { return node_; }

private:
    void Main();  // [supervisor thread]

    const std::string node_;
    const std::string script_;
    EndpointHandler *handler_ = nullptr;

    std::mutex lock_;  // leaf; guards the members below up to thread_
    std::condition_variable wake_;
    pid_t pid_ = -1;  // the current process, -1 between processes; ours to signal until exited_
    bool spawnDone_ = false;
    int spawnError_ = 0;
    bool exited_ = false;
    // Set under lock_ (so that waits on wake_ see it), read without it too.
    std::atomic<bool> stopRequested_{false};
    std::vector<int> sockets_;  // every process's socket, closed with the supervisor
    std::thread thread_;
};

}  // namespace opctoolkit

#endif
