#include "sparkplug_report.h"

#include <cmath>
#include <cstring>

namespace sparkplug {

namespace {

// A metric's value as a number, for the deadband.
double NumberOf(DataType t, const Value &v) {
    switch (t) {
    case DataType::Int8:
    case DataType::Int16:
    case DataType::Int32:
    case DataType::Int64: return static_cast<double>(static_cast<int64_t>(v.bits));
    case DataType::Float: {
        const auto b = static_cast<uint32_t>(v.bits);
        float f;
        std::memcpy(&f, &b, sizeof f);
        return f;
    }
    case DataType::Double: {
        double d;
        std::memcpy(&d, &v.bits, sizeof d);
        return d;
    }
    default: return static_cast<double>(v.bits);
    }
}

bool Numeric(DataType t) { return t != DataType::Boolean && t != DataType::String && t != DataType::DateTime; }

}  // namespace

bool Reportable(const MetricDef &def, const Sample &last, const Sample &now) {
    if (last.good != now.good) return true;
    if (def.type == DataType::String) return last.value.text != now.value.text;
    if (last.value.bits == now.value.bits) return false;
    if (!Numeric(def.type)) return true;
    // Without a deadband integers differ by their bits alone: a double would
    // not tell two large 64-bit values apart.
    if (def.deadband <= 0 && def.type != DataType::Float && def.type != DataType::Double) return true;
    const double a = NumberOf(def.type, last.value), b = NumberOf(def.type, now.value);
    if (std::isnan(a) || std::isnan(b)) return !(std::isnan(a) && std::isnan(b));
    if (def.deadband <= 0) return a != b;
    return std::fabs(a - b) > def.deadband;
}

}  // namespace sparkplug
