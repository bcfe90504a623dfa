// The link to the endpoint process: what the service holds for it (the tag
// cache, the identity, answers waiting to go), the writer thread that sends
// it as frames, and the reading and routing of the endpoint's frames (on the
// supervisor's thread, through EndpointHandler).
//
// Flow to the endpoint: the cache's dirty queue names each changed tag once,
// so what waits to be sent is bounded by the number of tags whatever the
// endpoint's speed. The writer sends values only while the endpoint has
// less than kWindowBytes of them still to apply: each VALUES frame is
// followed by a PING, and the endpoint's PONG (sent once it has applied
// everything before it) gives that room back. An endpoint that falls behind
// thus holds the writer back, and updates meanwhile only replace the cached
// records.
//
// Lock: lock_ guards everything below it and is a leaf: no other lock is
// taken, and no driver handler, class factory, release callback or socket
// write runs, while it is held.
#ifndef MARLIN_OPCTOOLKIT_ENDPOINT_DISPATCH_H
#define MARLIN_OPCTOOLKIT_ENDPOINT_DISPATCH_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "endpoint_supervisor.h"
#include "lotoolkit.h"
#include "session_table.h"
#include "tag_cache.h"

namespace opctoolkit {

// Values the endpoint may hold unapplied: the sending window, in bytes of
// VALUES frames. One frame is always allowed, however large.
inline constexpr size_t kWindowBytes = 1u << 20;
// A VALUES frame carries at most this many records and grows past this
// many bytes by one record at most.
inline constexpr size_t kFrameRecords = 2000;
inline constexpr size_t kFrameBytes = 256u << 10;

// A PING the endpoint has not answered yet: what it acknowledges.
struct InFlight {
    uint32_t token = 0;
    std::chrono::steady_clock::time_point sentAt;  // when the writer took it
    size_t bytes = 0;                              // of the VALUES frame before it (0 for a flush point)
    uint64_t flushSeq = 0;                         // the flush point it ends, 0 for none
};

// The sizes of the flow to the endpoint, for tests. [any]
struct FlowStats {
    size_t dirty = 0;             // entries of the dirty queue (tags and flush points)
    size_t control = 0;           // answers and frames waiting besides the values
    size_t inFlightBytes = 0;     // VALUES bytes sent and not yet acknowledged
    size_t maxInFlightBytes = 0;  // the most there ever was
    uint64_t frames = 0;          // VALUES frames sent
};

class EndpointDispatch final : public EndpointHandler {
public:
    EndpointDispatch(unsigned maxTags, SessionTable &sessions) : sessions_(sessions), cache_(maxTags) {}
    EndpointDispatch(const EndpointDispatch &) = delete;
    EndpointDispatch &operator=(const EndpointDispatch &) = delete;

    // The watchdog: an endpoint that has listened and then leaves a PING
    // unanswered for limit is taken for hung (Serve ends, and the supervisor
    // kills it and starts another). The writer sends a PING of its own when
    // none has gone for a third of it. Zero: never. Set before StartWriter
    // and the supervisor's Start; fixed from then on. [any]
    void SetWatchdog(std::chrono::milliseconds limit) { watchdog_ = limit; }

    // The writer thread: started once the first process runs, joined after
    // the supervisor's Stop. [any]
    void StartWriter();
    void JoinWriter();

    // The service's identity (CONFIG's JSON text); the endpoint starts
    // serving once it has it. [any]
    void SetIdentity(const CLSID &clsid, std::string configJson);
    // A new tag (see TagCache::Add). [any]
    int AddTag(std::u16string key, std::string name, uint32_t realTag, int rights, const VARIANT &value, loTagId *id);
    // Records into the cache (see TagCache::Update). [any]
    void Update(unsigned count, const loTagValue *records, const FILETIME *ts);
    // Waits until the endpoint has applied everything given so far: 0,
    // ETIMEDOUT, or EPIPE when the endpoint is not running. [any]
    int Flush(unsigned timeoutMs);
    // The service stops: the answers waiting and a SHUTDOWN go out, nothing
    // more. [any]
    void Shutdown();
    void Counters(uint64_t *valuesSent, uint64_t *tagsDefined);  // [any]
    FlowStats Stats();                                           // [any]
    // Whether the endpoint serves (see loEndpointState). [any]
    loEndpointState State();
    // True while the current process listens. [any]
    bool Listening();

    // EndpointHandler. [supervisor thread]
    void Started(const SpawnedEndpoint &child, bool first) override;
    bool Serve(const SpawnedEndpoint &child) override;
    bool Ended(const std::string &how) override;
    void Released() override;

private:
    // The endpoint's messages. [supervisor thread, all]
    void Route(uint8_t type, const char *payload, size_t size);
    void OpenSession(uint32_t id, const std::string &user);
    uint32_t WriteTag(uint32_t sessionId, loTagId id, VARIANT *value);
    void AnswerWrite(uint32_t request, uint32_t status, loTagId accepted);
    void Acknowledge(uint32_t token);
    void Enqueue(std::string frame);
    // How long the endpoint has left its oldest PING unanswered since it
    // listens; zero while it does not listen or owes nothing. [supervisor thread]
    std::chrono::milliseconds Unanswered();
    void WriterMain();  // [writer thread]
    // [writer thread, lock_ held]
    void AppendPing(std::string &out, size_t bytes, uint64_t flushSeq);
    void AppendDefines(std::string &out);
    void AppendValues(std::string &out);

    SessionTable &sessions_;                 // its lock is never taken with lock_ held
    std::chrono::milliseconds watchdog_{0};  // fixed before the threads start
    std::thread writer_;

    std::mutex lock_;  // leaf; guards everything below
    std::condition_variable writerWake_;
    std::condition_variable pongWake_;
    TagCache cache_;
    size_t defined_ = 0;  // the cache's tags [0, defined_) have been sent
    bool hasIdentity_ = false;
    CLSID clsid_{};
    std::string configJson_;
    bool configSent_ = false;
    // Answers to the endpoint (write results, session rejections) and the
    // shutdown: sent before the values, outside the window.
    std::deque<std::string> control_;
    int socket_ = -1;  // the current endpoint's socket
    uint64_t valuesSent_ = 0;
    uint64_t tagsDefined_ = 0;
    uint64_t framesSent_ = 0;
    std::atomic<bool> stopping_{false};  // the stop flag: set under lock_, so waits see it
    bool endpointGone_ = false;
    uint64_t endpointEpoch_ = 0;                        // counts the endpoint processes that ended
    uint32_t nextPing_ = 1;                             // tokens go out in stream order
    std::chrono::steady_clock::time_point lastPingAt_;  // when the writer took the last PING
    uint32_t lastPong_ = 0;
    std::deque<InFlight> inFlight_;  // unanswered PINGs, oldest first
    size_t inFlightBytes_ = 0;
    size_t maxInFlightBytes_ = 0;
    uint64_t flushQueued_ = 0;  // flush points put into the dirty queue
    uint64_t flushSent_ = 0;    // flush points taken from it
    uint64_t flushDone_ = 0;    // the last flush point the endpoint acknowledged

    // Whether the endpoint serves (State).
    bool processRunning_ = false;  // between Started and Ended
    bool listening_ = false;       // the current process sent READY
    std::chrono::steady_clock::time_point listeningSince_;
    std::string urls_;     // of READY
    std::string fatal_;    // what the last FATAL said, until a process listens
    std::string lastEnd_;  // how the last process ended unexpectedly
    unsigned endsInRow_ = 0;
};

}  // namespace opctoolkit

#endif
