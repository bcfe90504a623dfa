// The plain data the Sparkplug B edge node works on: the metrics and devices
// it announces, a metric's sampled value, a command taken from the broker and
// the node's status. Nothing here knows the program's own objects; the core
// builds the model from its live tags (Plant_link).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sparkplug {

// Sparkplug B metric data types (their numbers are the wire's).
enum class DataType : uint32_t {
    Int8 = 1,
    Int16 = 2,
    Int32 = 3,
    Int64 = 4,
    UInt8 = 5,
    UInt16 = 6,
    UInt32 = 7,
    UInt64 = 8,
    Float = 9,
    Double = 10,
    Boolean = 11,
    String = 12,
    DateTime = 13,
};

// A value of a metric's type: integers in bits (sign-extended for the signed
// types), Float and Double as their IEEE bits, Boolean as 0 or 1, String in
// text.
struct Value {
    uint64_t bits = 0;
    std::string text;
};

// One published state of a metric: its value, whether it is good, and the
// instrument's time stamp (UTC, ms since 1970).
struct Sample {
    Value value;
    uint64_t timeMs = 0;
    bool good = false;
};

struct MetricDef {
    std::string name;  // "<group>/<tag>"
    DataType type = DataType::Double;
    bool writable = false;  // a command may write it
    double deadband = 0;    // changes within it are not reported (numbers only)
    uint32_t device = 0;    // index into NodeModel::devices
};

struct DeviceDef {
    std::string id;                 // the Sparkplug device id (no '/', '+', '#')
    std::vector<uint32_t> metrics;  // indices into NodeModel::metrics, in order
};

struct NodeModel {
    std::vector<MetricDef> metrics;
    std::vector<DeviceDef> devices;
    uint32_t ports = 0;  // serial ports of the configuration (a node metric)
};

// A metric write a host asked for (DCMD), decoded but not checked against the
// metric's rules: the core checks it as it checks an OPC UA client's write.
struct Command {
    uint32_t metric = 0;  // index into NodeModel::metrics
    bool typed = false;   // the value's kind matches the metric's type exactly
    Value value;          // meaningful when typed
    std::string source;   // where it came from, for the log ("MQTT <topic>")
};

// [any] What the status bar shows: connected to a broker, messages sent,
// changes held in the store-and-forward buffer now, changes dropped.
struct Status {
    bool connected = false;
    uint64_t sent = 0;
    uint64_t buffered = 0;
    uint64_t dropped = 0;
};

// Node metric and property names the hosts read.
inline constexpr const char *kRebirthMetric = "Node Control/Rebirth";
inline constexpr const char *kQualityProperty = "Quality";
// OPC quality codes carried in the Quality property.
inline constexpr int32_t kQualityGood = 192;
inline constexpr int32_t kQualityBad = 0;

}  // namespace sparkplug
