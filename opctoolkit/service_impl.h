// The inside of a toolkit service: its cache, its clients and sessions,
// and the endpoint process with its two I/O threads.
//
// Lock order: the caller's locks, then procLock, then cacheLock, then
// clientLock. No lock
// is held while a driver handler, a class factory or a release callback
// runs, nor while the socket is written.
#ifndef MARLIN_OPCTOOLKIT_SERVICE_IMPL_H
#define MARLIN_OPCTOOLKIT_SERVICE_IMPL_H

#include <atomic>
#include <condition_variable>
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
    std::string name; // UTF-8
    uint32_t realTag = 0;
    VARTYPE vt = VT_EMPTY;
    int rights = 0;
    VARIANT value;    // owned: strings are the cache's copies
    FILETIME time{};
    uint16_t quality = 0;
    HRESULT error = S_OK;
    bool dirty = false;
};

// The toolkit's log name.
inline constexpr const char *kLog = "LightOPC";

} // namespace opctoolkit

struct loService {
    loDriver driver{};
    unsigned maxTags = 0;
    opctoolkit::EndpointSettings settings;

    // Guarded by cacheLock: the cache, what is still to be sent, the identity.
    std::mutex cacheLock;
    std::condition_variable writerWake;
    std::vector<opctoolkit::CacheEntry> entries; // tag id n is entries[n - 1]
    std::unordered_map<std::u16string, loTagId> byName;
    std::vector<loTagId> dirty;
    size_t defined = 0;          // entries[0 .. defined) have been sent
    bool hasIdentity = false;
    CLSID clsid{};
    std::string configJson;
    bool configSent = false;
    std::deque<std::string> control; // frames sent after the cache's
    int socket = -1;                 // the current endpoint's socket
    uint64_t valuesSent = 0;
    uint64_t tagsDefined = 0;
    bool stopping = false;
    bool endpointGone = false;
    uint32_t nextPing = 1;
    uint32_t lastPong = 0;
    std::condition_variable pongWake;

    // Guarded by clientLock: the service's clients and the sessions' references.
    std::mutex clientLock;
    std::vector<opctoolkit::Client *> clients;
    std::map<uint32_t, IUnknown *> sessions;

    // The endpoint process: started and reaped by the reader thread.
    std::string nodeProgram;
    std::string script;
    std::mutex procLock; // guards the members up to `reader`
    std::condition_variable procWake;
    pid_t pid = -1;      // the current process, -1 between processes
    bool spawnDone = false;
    int spawnError = 0;
    bool exited = false;
    bool stopRequested = false;
    std::vector<int> sockets; // every process's socket, closed with the service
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

} // namespace opctoolkit

#endif
