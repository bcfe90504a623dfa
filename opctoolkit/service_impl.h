// The inside of a toolkit service: its cache, its clients and sessions,
// and the endpoint process with its two I/O threads.
//
// Lock order: the caller's locks, then procLock, then cacheLock, then
// clientLock. No lock
// is held while a driver handler, a class factory or a release callback
// runs, nor while the socket is written.
//
// Flow to the endpoint: the cache holds the latest record of each tag, and
// the dirty queue names each changed tag once (in the order it first
// changed since it was last sent), so what waits to be sent is bounded by
// the number of tags whatever the endpoint's speed. The writer sends
// values only while the endpoint has less than kWindowBytes of them still
// to apply: each VALUES frame is followed by a PING, and the endpoint's
// PONG (sent once it has applied everything before it) gives that room
// back. An endpoint that falls behind thus holds the writer back, and
// updates meanwhile only replace the cached records.
#ifndef MARLIN_OPCTOOLKIT_SERVICE_IMPL_H
#define MARLIN_OPCTOOLKIT_SERVICE_IMPL_H

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "endpoint_process.h"
#include "endpoint_settings.h"
#include "lotoolkit.h"

namespace opctoolkit {

class Client;

struct CacheEntry {
    std::string name;  // UTF-8
    uint32_t realTag = 0;
    VARTYPE vt = VT_EMPTY;
    int rights = 0;
    VARIANT value;  // owned: strings are the cache's copies
    FILETIME time{};
    uint16_t quality = 0;
    HRESULT error = S_OK;
    bool dirty = false;   // named in the dirty queue
    bool resend = false;  // sent at the next update even when equal (a client wrote it)
};

// Values the endpoint may hold unapplied: the sending window, in bytes of
// VALUES frames. One frame is always allowed, however large.
inline constexpr size_t kWindowBytes = 1u << 20;
// A VALUES frame carries at most this many records and grows past this
// many bytes by one record at most.
inline constexpr size_t kFrameRecords = 2000;
inline constexpr size_t kFrameBytes = 256u << 10;

// The dirty queue's stand-in for a flush point (no tag has id 0).
inline constexpr loTagId kFlushMark = 0;

// A PING the endpoint has not answered yet: what it acknowledges.
struct InFlight {
    uint32_t token = 0;
    size_t bytes = 0;       // of the VALUES frame before it (0 for a flush point)
    uint64_t flushSeq = 0;  // the flush point it ends, 0 for none
};

// The dirty queue: a vector read from a head index, so that appending costs
// what a vector's push_back does; the part already read is dropped when the
// queue empties, or once it is most of the vector.
class DirtyQueue {
public:
    bool empty() const { return head_ == ids_.size(); }
    size_t size() const { return ids_.size() - head_; }
    loTagId front() const { return ids_[head_]; }
    void push_back(loTagId id) {
        if (head_ >= 4096 && head_ * 2 >= ids_.size()) {
            ids_.erase(ids_.begin(), ids_.begin() + static_cast<std::ptrdiff_t>(head_));
            head_ = 0;
        }
        ids_.push_back(id);
    }
    void pop_front() {
        if (++head_ == ids_.size()) clear();
    }
    void clear() {
        ids_.clear();
        head_ = 0;
    }

private:
    std::vector<loTagId> ids_;
    size_t head_ = 0;
};

// The sizes of the flow to the endpoint, for tests. [any]
struct FlowStats {
    size_t dirty = 0;             // entries of the dirty queue (tags and flush points)
    size_t control = 0;           // answers and frames waiting besides the values
    size_t inFlightBytes = 0;     // VALUES bytes sent and not yet acknowledged
    size_t maxInFlightBytes = 0;  // the most there ever was
    uint64_t frames = 0;          // VALUES frames sent
};

// The toolkit's log name.
inline constexpr const char *kLog = "LightOPC";

}  // namespace opctoolkit

struct loService {
    loDriver driver{};
    unsigned maxTags = 0;
    opctoolkit::EndpointSettings settings;

    // Guarded by cacheLock: the cache, what is still to be sent, the identity.
    std::mutex cacheLock;
    std::condition_variable writerWake;
    std::vector<opctoolkit::CacheEntry> entries;  // tag id n is entries[n - 1]
    std::unordered_map<std::u16string, loTagId> byName;
    opctoolkit::DirtyQueue dirty;  // changed tags, each once, and flush points (kFlushMark)
    size_t defined = 0;            // entries[0 .. defined) have been sent
    bool hasIdentity = false;
    CLSID clsid{};
    std::string configJson;
    bool configSent = false;
    // Answers to the endpoint (write results, session rejections) and the
    // shutdown: sent before the values, outside the window.
    std::deque<std::string> control;
    int socket = -1;  // the current endpoint's socket
    uint64_t valuesSent = 0;
    uint64_t tagsDefined = 0;
    uint64_t framesSent = 0;
    bool stopping = false;
    bool endpointGone = false;
    uint64_t endpointEpoch = 0;  // counts the endpoint processes that ended
    uint32_t nextPing = 1;       // tokens go out in stream order
    uint32_t lastPong = 0;
    std::deque<opctoolkit::InFlight> inFlight;  // unanswered PINGs, oldest first
    size_t inFlightBytes = 0;
    size_t maxInFlightBytes = 0;
    uint64_t flushQueued = 0;  // flush points put into the dirty queue
    uint64_t flushSent = 0;    // flush points taken from it
    uint64_t flushDone = 0;    // the last flush point the endpoint acknowledged
    std::condition_variable pongWake;

    // Guarded by clientLock: the service's clients and the sessions' references.
    std::mutex clientLock;
    std::vector<opctoolkit::Client *> clients;
    std::map<uint32_t, IUnknown *> sessions;

    // The endpoint process: started and reaped by the reader thread.
    std::string nodeProgram;
    std::string script;
    std::mutex procLock;  // guards the members up to `reader`
    std::condition_variable procWake;
    pid_t pid = -1;  // the current process, -1 between processes
    bool spawnDone = false;
    int spawnError = 0;
    bool exited = false;
    bool stopRequested = false;
    std::vector<int> sockets;  // every process's socket, closed with the service
    std::thread reader;
    std::thread writer;
};

namespace opctoolkit {

// The I/O threads' bodies.
void ReaderMain(loService *service);
void WriterMain(loService *service);

// The UTF-16 name of a tag as UTF-8.
std::string NameToUtf8(const OLECHAR *name, size_t *units);

// Called by a client when its last reference goes: takes it off its
// service's list (when the service still exists) and gives the driver's
// close notification. [any]
void ClientGone(loService *service, Client *client);
// Releases the sessions' references to their clients. [any]
void ReleaseSessionsOf(loService *service, const char *why);
// The service is alive (created and not yet destroyed). [any]
bool ServiceAlive(loService *service);
// The sizes of the flow to the endpoint now. [any]
FlowStats GetFlowStats(loService *service);

}  // namespace opctoolkit

#endif
