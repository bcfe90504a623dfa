// The edge node's settings file: sparkplug.conf beside the program, or the
// file $MARLIN_SPARKPLUG_SETTINGS names. No file: no MQTT publishing. A file
// with one bad line is refused whole, its error naming the line, and nothing
// is started. Lines are "key = value"; '#' begins a comment.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace sparkplug {

struct Settings {
    std::vector<std::string> brokers;  // tried in order (failover)
    std::string clientId;              // default "marlin-<node>"
    std::string username, password;
    std::string caFile, certFile, keyFile;  // TLS (ssl:// brokers)
    std::string group = "Marlin";
    std::string node;  // default: the host's name
    // Groups ("Группа") or tags ("Группа/Тег") to publish; empty: all.
    std::vector<std::string> publish;
    bool onChange = true;                                      // report by exception
    uint32_t periodS = 0;                                      // every metric again every so many seconds (0: never)
    double deadband = 0;                                       // default for numeric tags
    std::vector<std::pair<std::string, double>> tagDeadbands;  // "Группа/Тег", deadband
    uint64_t bufferSize = 100000;                              // changes kept while the broker is away
    std::string bufferDir;                                     // default: the state folder
    uint32_t reconnectMaxS = 30;                               // the longest wait between two connection attempts
    // The primary host application's id: when set, the node publishes only
    // while that host says it is online (its STATE message), and keeps the
    // changes in the buffer meanwhile.
    std::string primaryHost;
};

// The file's path: $MARLIN_SPARKPLUG_SETTINGS, else sparkplug.conf in dir.
std::string SettingsPath(const std::string &dir);  // [any]

enum class SettingsResult { Absent, Ok, Refused };

// Reads path into out. Refused: error says which line and why.
SettingsResult ReadSettings(const std::string &path, Settings &out, std::string &error);  // [any]
// The same on text already read (for tests).
bool ParseSettings(const std::string &text, Settings &out, std::string &error);  // [any]

// Whether a tag "<group>/<tag>" of group `group` is to be published.
bool Selected(const Settings &s, const std::string &group, const std::string &tag);  // [any]
// The deadband of a tag.
double DeadbandOf(const Settings &s, const std::string &metricName);  // [any]

}  // namespace sparkplug
