// The service's library-wide state: the thread object, the start signal,
// the publishing period, the service and log handles, the registration
// cookie and the client counter.
#ifndef MARLIN_OPCGATE_ADAPTOR_STATE_H
#define MARLIN_OPCGATE_ADAPTOR_STATE_H

#include <atomic>
#include <mutex>
#include <string>

#include "lotoolkit.h"
#include "unilog.h"

namespace LopcAdaptor {

class OPCThread;

struct AdaptorState {
    OPCThread *thread = nullptr;  // host threads only
    std::mutex startLock;         // leaf; guards startSignal
    int32_t startSignal = 0;
    std::atomic<uint16_t> period{100};  // ms
    std::atomic<loService *> service{nullptr};
    std::atomic<unilog *> log{nullptr};
    std::string exePath;  // service thread
    uint32_t cookie = 0;  // service thread
    std::atomic<int32_t> clientCounter{0};
    // Why the service cannot serve at all: the settings were refused, or it
    // could not be created (the endpoint not found or not started). Cleared
    // by StartServer and StopServer.
    std::mutex failureLock;  // leaf; guards failure
    std::string failure;
};

// Records why the service cannot serve (GetServerStatus). [any]
void SetFailure(const std::string &why);

AdaptorState &State();

// The publishing period in ms. [any]
uint16_t PublishingPeriod();

}  // namespace LopcAdaptor

#endif
