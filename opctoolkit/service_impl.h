// The inside of a toolkit service, in parts a reader finds by name:
//   EndpointSupervisor  endpoint_supervisor.h  start, restart and stop of the
//                                              endpoint process; its thread
//   EndpointDispatch    endpoint_dispatch.h    the tag cache and the flow of
//                                              frames to and from the endpoint;
//                                              the writer thread
//   SessionTable        session_table.h        the sessions' clients and the
//                                              mapping of client writes
// and, here, the service's client objects (loClientCreate_agg).
//
// Threads: the toolkit's two I/O threads are the supervisor's, which starts
// the endpoint and reads and routes its messages (so it is the one that
// calls the class factory and the driver's write handler: "[toolkit I/O
// thread]" in lotoolkit.h and opcgate), and the dispatch's writer.
//
// Lock order: the caller's locks, then the live-service set's lock
// (service.cpp), then clientLock, then a client's own lock
// (Client::stateLock_). The parts' locks (the supervisor's, the dispatch's, the session table's) are leaves:
// none is held while another lock is taken, nor while a driver handler, a
// class factory, a release callback or a socket write runs.
#ifndef MARLIN_OPCTOOLKIT_SERVICE_IMPL_H
#define MARLIN_OPCTOOLKIT_SERVICE_IMPL_H

#include <mutex>
#include <string>
#include <vector>

#include "endpoint_dispatch.h"
#include "endpoint_settings.h"
#include "endpoint_supervisor.h"
#include "lotoolkit.h"
#include "session_table.h"

namespace opctoolkit {

class Client;

// The toolkit's log name.
inline constexpr const char *kLog = "LightOPC";

}  // namespace opctoolkit

struct loService {
    loService(const loDriver &d, unsigned max, opctoolkit::EndpointSettings s, std::string node, std::string script)
        : driver(d), maxTags(max), settings(std::move(s)), sessions(this, d.ldWriteTags), dispatch(max, sessions),
          supervisor(std::move(node), std::move(script)) {}

    const loDriver driver;
    const unsigned maxTags;
    const opctoolkit::EndpointSettings settings;

    // Guarded by clientLock: the service's client objects.
    std::mutex clientLock;
    std::vector<opctoolkit::Client *> clients;

    // Declared in the order they are made: the dispatch uses the sessions.
    opctoolkit::SessionTable sessions;
    opctoolkit::EndpointDispatch dispatch;
    opctoolkit::EndpointSupervisor supervisor;
};

namespace opctoolkit {

// Called by a client when its last reference goes: takes it off its
// service's list (when the service still exists) and gives the driver's
// close notification. [any]
void ClientGone(loService *service, Client *client);
// The service is alive (created and not yet destroyed). [any]
bool ServiceAlive(loService *service);
// The sizes of the flow to the endpoint now. [any]
inline FlowStats GetFlowStats(loService *service) { return service->dispatch.Stats(); }

}  // namespace opctoolkit

#endif
