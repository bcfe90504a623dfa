// One OPC UA client session held open for a whole test: node-opcua's client
// script serving operations from its standard input. Every wait here pumps
// the Qt event loop, so the core's run loop keeps publishing meanwhile.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace livetest {

using namespace std::chrono_literals;

// Runs the event loop of this thread for about ms milliseconds. [test thread]
void Pump(std::chrono::milliseconds ms);

// Pumps the event loop until done() holds or the bound has passed; false
// when it never held. [test thread]
template <class Pred> bool WaitUntil(Pred done, std::chrono::milliseconds bound) {
    const auto end = std::chrono::steady_clock::now() + bound;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        Pump(20ms);
    }
    return true;
}

// Wall-clock time in ms since 1970, as OPC UA time stamps are compared.
int64_t NowMs();
// "2024-05-06T07:08:09.123Z" in ms since 1970; nullopt when it is not one.
std::optional<int64_t> IsoToMs(const std::string &iso);

// One node's Value attribute as the client saw it.
struct UaValue {
    std::string status;   // "Good", "Bad", ...
    std::string type;     // the variant's data type: "UInt16", "Boolean", "Double", "Null"
    std::string value;    // as JSON text: 1234, true, 0.916, null
    int64_t stampMs = 0;  // SourceTimestamp in ms since 1970; 0 when none
    bool good() const { return status == "Good"; }
    double number() const;  // value as a number (NaN when it is none)
};

class UaSession {
public:
    // Starts the client against the endpoint url; it keeps trying to connect
    // while the endpoint comes up.
    explicit UaSession(const std::string &url);
    // Ends the session (closes the client's input) and waits for the client.
    ~UaSession();
    UaSession(const UaSession &) = delete;
    UaSession &operator=(const UaSession &) = delete;

    // Waits until the session is open. [test thread]
    bool WaitReady(std::chrono::milliseconds bound);

    // Runs one operation (a JSON object) and hands back the lines it printed.
    // False when it failed or did not end within the bound; error() says why.
    bool Run(const std::string &op, std::vector<std::string> &lines, std::chrono::milliseconds bound = 20s);

    // The Value attribute of every node, in one request; empty on failure.
    std::map<std::string, UaValue> Values(const std::vector<std::string> &nodes);
    std::optional<UaValue> Value(const std::string &node);
    // Writes a value (JSON text) of an OPC UA data type: the status of the write.
    std::string Write(const std::string &node, const std::string &dataType, const std::string &value);
    // Monitors the node from now on; Changes hands over what was reported
    // since the last call, oldest first.
    bool Subscribe(const std::string &node);
    std::vector<UaValue> Changes(const std::string &node);

    const std::string &error() const { return error_; }

private:
    bool NextLine(std::string &line, std::chrono::steady_clock::time_point end);

    pid_t pid_ = -1;
    int in_ = -1;   // the client's standard input
    int out_ = -1;  // its standard output
    std::string pending_;
    std::string error_;
};

// A JSON string literal of text.
std::string JsonText(const std::string &text);

}  // namespace livetest
