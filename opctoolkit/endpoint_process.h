// Starting and ending the endpoint process: node running the endpoint
// script, connected to the toolkit by a stream socket on its descriptor 3.
// The child ends when the thread that started it ends (PR_SET_PDEATHSIG)
// and when the socket reaches end of file, so it never outlives the
// program.
#ifndef MARLIN_OPCTOOLKIT_ENDPOINT_PROCESS_H
#define MARLIN_OPCTOOLKIT_ENDPOINT_PROCESS_H

#include <string>
#include <sys/types.h>

namespace opctoolkit {

struct SpawnedEndpoint {
    pid_t pid = -1;
    int socket = -1;  // the toolkit's end, close-on-exec
};

// The Node.js program to run: the given path, or "node" looked up in PATH.
// Empty when there is none. [any]
std::string FindNodeProgram(const std::string &configured);
// The endpoint script: <program folder>/opcua-endpoint/endpoint.js when
// that exists, else the one of the source tree this layer was built from.
// Empty when neither exists. [any]
std::string FindEndpointScript();

// Starts node with the script (and V8's memory options, see the source).
// Returns 0 and fills *out, or the errno of the failure (exec failures
// included: the call waits until the child has either executed node or
// failed to). The settings file is read anew and the process's first
// message, SETTINGS, is written to the socket before the call returns. The
// death signal is tied to the calling thread, so call it on the thread that
// lives as long as the child should. [any]
int SpawnEndpoint(const std::string &node, const std::string &script, SpawnedEndpoint *out);

}  // namespace opctoolkit

#endif
