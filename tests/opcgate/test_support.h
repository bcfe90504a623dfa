// Helpers of the opcgate tests: UTF-16 names, a private folder per test
// with the environment pointing the logs, settings and registration there,
// free ports, running the OPC UA client script, reading logs.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "oletypes.h"

namespace opcgate_test {

inline const OLECHAR *N(const char16_t *s) { return reinterpret_cast<const OLECHAR *>(s); }

// A fresh folder under the build tree, removed at the end. [test thread]
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::string &path() const { return path_; }

private:
    std::string path_;
};

// Points MARLIN_LOG_DIR, MARLIN_OPCUA_SETTINGS and MARLIN_OPC_REGISTRY into
// dir and writes the settings file with the given lines.
void UseFolder(const TempDir &dir, const std::string &settingsLines);

// A TCP port nobody listens on now.
int FreePort();
// True when something accepts TCP connections on 127.0.0.1:port.
bool PortAccepts(int port);

std::string ReadFile(const std::string &path);
// A "key:" field of /proc/<pid>/status in kB (VmRSS:, VmHWM:); -1 when absent.
long StatusKb(int pid, const char *key);
void WriteFile(const std::string &path, const std::string &text);
// Waits up to timeoutMs for the file to contain text.
bool WaitForText(const std::string &path, const std::string &text, int timeoutMs);

struct NodeRun {
    int status = -1;
    std::vector<std::string> lines;  // standard output, line by line
};
// Runs the OPC UA client script with the given arguments (url, operations
// JSON, optional login JSON).
NodeRun RunClient(const std::vector<std::string> &args);
// Starts the client script without waiting: its pid (-1 on failure) and, in
// *stdoutFd, the read end of its standard output.
pid_t SpawnClient(const std::vector<std::string> &args, int *stdoutFd);
// Runs a node script (the first argument) with the endpoint's packages
// found and the given standard input; every line of standard output is
// kept, JSON or not.
NodeRun RunNode(const std::vector<std::string> &scriptAndArgs, const std::string &input = "");
// The endpoint's administration command, opcua-admin.js, with arguments.
NodeRun RunAdmin(const std::vector<std::string> &args, const std::string &input = "");

// The client options of a SignAndEncrypt channel with the certificate
// `name` from clientPki, plus the extra JSON fields given.
std::string Secure(const std::string &clientPki, const std::string &name, const std::string &extra = "");
// Makes the client certificate `name` trusted by the endpoint on port: a
// first connection is refused and leaves it in pki's rejected/, the
// project's command trusts it. False when that fails.
bool TrustClient(int port, const std::string &pki, const std::string &clientPki, const std::string &name);

// The pids of this process's children whose command line contains text.
std::vector<int> ChildrenRunning(int parentPid, const std::string &text);

// The value of "key": in a JSON line, as raw text (a crude extraction
// that suits the client's flat output).
std::string JsonField(const std::string &line, const std::string &key);

}  // namespace opcgate_test
