// Sparkplug B payloads: building the protobuf bytes of a birth, data or death
// message, and reading the metrics of a command. The wire format is the one of
// sparkplug_b.proto (protobuf-c's generated code).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sparkplug_types.h"

namespace sparkplug {

// One metric of a payload to be sent.
struct OutMetric {
    const std::string *name = nullptr;  // null: sent by alias only
    uint64_t alias = 0;                 // 0: no alias
    DataType type = DataType::Double;
    const Sample *sample = nullptr;  // null: is_null, no time stamp, no quality
    bool historical = false;
    bool quality = true;  // carry the Quality property (device metrics)
};

// The payload's bytes. seq: nullopt for NDEATH, which carries none.
std::vector<uint8_t> EncodePayload(uint64_t timeMs, std::optional<uint64_t> seq, const std::vector<OutMetric> &metrics);

// One metric of a received command: its name and alias as given, and its
// value when it carries one of the kind its datatype says.
struct InMetric {
    std::string name;
    uint64_t alias = 0;
    bool hasAlias = false;
    bool hasDatatype = false;
    DataType type = DataType::Double;
    // Which value kind was given: 0 none, else the protobuf field number
    // (10 int, 11 long, 12 float, 13 double, 14 boolean, 15 string, ...).
    int valueField = 0;
    bool isNull = false;
    Value value;
};

// False when the bytes are no Sparkplug B payload.
bool DecodeCommand(const uint8_t *data, size_t len, std::vector<InMetric> &out);

// The value field a metric of this type travels in (10, 11, 12, 13, 14, 15).
int ValueFieldOf(DataType t);

// Whether a received metric is a value of exactly type t: the datatype, when
// given, is t, the value is in t's field and fits t's range.
bool IsExactly(const InMetric &m, DataType t);

}  // namespace sparkplug
