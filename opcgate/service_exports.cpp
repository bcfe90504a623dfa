// StartServer and StopServer, and the service's library-wide state.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "adaptor_state.h"
#include "endpoint_settings.h"
#include "opc_thread.h"
#include "opcgate.h"
#include "tag_table.h"
#include "utf8_text.h"

namespace LopcAdaptor {

AdaptorState &State() {
    static AdaptorState state;
    return state;
}

uint16_t PublishingPeriod() { return State().period.load(); }

void SetFailure(const std::string &why) {
    AdaptorState &st = State();
    std::lock_guard<std::mutex> lock(st.failureLock);
    st.failure = why;
}

}  // namespace LopcAdaptor

using namespace LopcAdaptor;

extern "C" {

// [host thread]
int32_t StartServer(uint32_t period, StartServerCallback callback, void *arg) {
    AdaptorState &st = State();
    if (st.thread) return -1;
    SetFailure("");
    // Fail closed: with a refused settings file nothing is served (the
    // toolkit's log names the file, the line and the problem: its file is
    // opened first, so that the line is in it, not on standard error alone).
    OpenToolkitLog();
    if (const std::string problem = opctoolkit::LoadEndpointSettings().problem; !problem.empty()) {
        SetFailure("the settings file " + problem);
        return 2;
    }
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
    SetFailure("");
    return 0;
}

// [host thread]
int32_t GetServerStatus(ServerStatus *status) {
    if (!status) return 1;
    AdaptorState &st = State();
    *status = ServerStatus{};
    {
        std::lock_guard<std::mutex> lock(st.failureLock);
        if (!st.failure.empty()) {
            status->state = OPCGATE_SERVER_FAILED;
            CopyUtf8Text(st.failure, status->text, sizeof status->text);
            return 0;
        }
    }
    loEndpointState endpoint{};
    // No service: stopped, unless the service thread is about to create one.
    if (loServiceEndpointState(st.service.load(), &endpoint) != 0) {
        status->state = st.thread ? OPCGATE_SERVER_STARTING : OPCGATE_SERVER_STOPPED;
        return 0;
    }
    switch (endpoint.esState) {
    case loES_LISTENING: status->state = OPCGATE_SERVER_LISTENING; break;
    case loES_RESTARTING: status->state = OPCGATE_SERVER_RESTARTING; break;
    case loES_FAILING: status->state = OPCGATE_SERVER_FAILED; break;
    default: status->state = OPCGATE_SERVER_STARTING; break;
    }
    status->endsInRow = endpoint.esEndsInRow;
    status->sessions = endpoint.esSessions;
    CopyUtf8Text(endpoint.esText, status->text, sizeof status->text);
    return 0;
}

}  // extern "C"
