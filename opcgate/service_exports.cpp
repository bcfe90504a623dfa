// StartServer and StopServer, and the service's library-wide state.
#include <chrono>
#include <thread>

#include "adaptor_state.h"
#include "endpoint_settings.h"
#include "opc_thread.h"
#include "opcgate.h"
#include "tag_table.h"

namespace LopcAdaptor {

AdaptorState &State() {
    static AdaptorState state;
    return state;
}

uint16_t PublishingPeriod() { return State().period.load(); }

}  // namespace LopcAdaptor

using namespace LopcAdaptor;

extern "C" {

// [host thread]
int32_t StartServer(uint32_t period, StartServerCallback callback, void *arg) {
    AdaptorState &st = State();
    if (st.thread) return -1;
    // Fail closed: with a refused settings file nothing is served (the
    // toolkit's log names the file, the line and the problem).
    if (!opctoolkit::LoadEndpointSettings().problem.empty()) return 2;
    uint16_t ms = static_cast<uint16_t>(period & 0xFFFF);
    if (ms > 50) st.period.store(ms);
    st.thread = new OPCThread(callback ? callback : DefaultStartCallback, arg);
    st.thread->resume();
    if (callback) return 0;
    for (int left = 1000;; --left) {
        {
            std::lock_guard<std::mutex> lock(st.startLock);
            if (st.startSignal == 1) return 0;
        }
        if (left - 1 < 0) return 1;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// [host thread]
int32_t StopServer(void) {
    AdaptorState &st = State();
    if (!st.thread) return 0;
    st.thread->stop();
    if (st.thread->IsServiceThread()) {
        // Called from the start callback: the thread cannot wait for itself.
        // It ends its loop at once; a later StopServer from another thread
        // waits for it and frees it.
        return 0;
    }
    delete st.thread;  // waits for the loop to end and the teardown to finish
    st.thread = nullptr;
    {
        std::lock_guard<std::mutex> lock(st.startLock);
        st.startSignal = 0;
    }
    return 0;
}

}  // extern "C"
