/*
 * Converts between the node's samples and Sparkplug B protobuf payloads with protobuf-c.
 * EncodePayload builds the C message structures for outgoing messages, picks each value field with
 * ValueFieldOf, and adds a Quality property where asked. DecodeCommand turns an incoming payload
 * into InMetric records, and IsExactly checks one of them against a metric's type. ValueFieldOf's
 * numbers match the value_case values that DecodeCommand stores in valueField, which is what lets
 * IsExactly compare the two.
 */
#include "sparkplug_payload.h"

#include <cstring>
#include <deque>

#include "sparkplug_b.pb-c.h"

namespace sparkplug {

namespace {

using PbPayload = Org__Eclipse__Tahu__Protobuf__Payload;
using PbMetric = Org__Eclipse__Tahu__Protobuf__Payload__Metric;
using PbPropertySet = Org__Eclipse__Tahu__Protobuf__Payload__PropertySet;
using PbPropertyValue = Org__Eclipse__Tahu__Protobuf__Payload__PropertyValue;

// Not const, because protobuf-c's property set takes char** keys.
char kQualityKey[] = "Quality";

// Reads the low 32 bits as a float, the form in which a Value holds one.
float FloatOf(uint64_t bits) {
    const auto b = static_cast<uint32_t>(bits);
    float f;
    std::memcpy(&f, &b, sizeof f);
    return f;
}

// Reads all 64 bits as a double.
double DoubleOf(uint64_t bits) {
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

// Sets the metric's value field by its type; string values point into v.
void SetValue(PbMetric &m, DataType t, const Value &v) {
    // Any type without its own case, String included, falls to the string field. v must outlive
    // the packing, since only a pointer to its text is stored.
    switch (ValueFieldOf(t)) {
    case 10:
        m.value_case = ORG__ECLIPSE__TAHU__PROTOBUF__PAYLOAD__METRIC__VALUE_INT_VALUE;
        m.int_value = static_cast<uint32_t>(v.bits);
        break;
    case 11:
        m.value_case = ORG__ECLIPSE__TAHU__PROTOBUF__PAYLOAD__METRIC__VALUE_LONG_VALUE;
        m.long_value = v.bits;
        break;
    case 12:
        m.value_case = ORG__ECLIPSE__TAHU__PROTOBUF__PAYLOAD__METRIC__VALUE_FLOAT_VALUE;
        m.float_value = FloatOf(v.bits);
        break;
    case 13:
        m.value_case = ORG__ECLIPSE__TAHU__PROTOBUF__PAYLOAD__METRIC__VALUE_DOUBLE_VALUE;
        m.double_value = DoubleOf(v.bits);
        break;
    case 14:
        m.value_case = ORG__ECLIPSE__TAHU__PROTOBUF__PAYLOAD__METRIC__VALUE_BOOLEAN_VALUE;
        m.boolean_value = v.bits != 0;
        break;
    default:
        m.value_case = ORG__ECLIPSE__TAHU__PROTOBUF__PAYLOAD__METRIC__VALUE_STRING_VALUE;
        m.string_value = const_cast<char *>(v.text.c_str());
        break;
    }
}

}  // namespace

// The smaller integer types share the 32-bit field, and DateTime shares the 64-bit one; a value
// outside the enum gives 0, which matches no field.
int ValueFieldOf(DataType t) {
    switch (t) {
    case DataType::Int8:
    case DataType::Int16:
    case DataType::Int32:
    case DataType::UInt8:
    case DataType::UInt16:
    case DataType::UInt32: return 10;
    case DataType::Int64:
    case DataType::UInt64:
    case DataType::DateTime: return 11;
    case DataType::Float: return 12;
    case DataType::Double: return 13;
    case DataType::Boolean: return 14;
    case DataType::String: return 15;
    }
    return 0;
}

std::vector<uint8_t> EncodePayload(uint64_t timeMs, std::optional<uint64_t> seq,
                                   const std::vector<OutMetric> &metrics) {
    // protobuf-c works on C structures that point at each other: they live
    // here until the bytes are made. Deques keep their addresses.
    std::deque<PbMetric> pm;
    std::deque<PbPropertySet> ps;
    std::deque<PbPropertyValue> pv;
    std::deque<PbPropertyValue *> pvp;
    std::vector<PbMetric *> ptrs;
    ptrs.reserve(metrics.size());
    // One key array is shared by every property set and lives until the pack.
    char *keys[] = {kQualityKey};
    for (const OutMetric &o : metrics) {
        PbMetric &m = pm.emplace_back();
        org__eclipse__tahu__protobuf__payload__metric__init(&m);
        if (o.name) m.name = const_cast<char *>(o.name->c_str());
        // An alias of 0 is left out.
        if (o.alias) {
            m.has_alias = true;
            m.alias = o.alias;
        }
        m.has_datatype = true;
        m.datatype = static_cast<uint32_t>(o.type);
        if (o.historical) {
            m.has_is_historical = true;
            m.is_historical = true;
        }
        // Without a sample the metric is null and carries no timestamp.
        if (!o.sample) {
            m.has_is_null = true;
            m.is_null = true;
        } else {
            m.has_timestamp = true;
            m.timestamp = o.sample->timeMs;
            // A bad value is no value: a host that ignores the property
            // still never takes it for a good one.
            if (o.sample->good || !o.quality) {
                SetValue(m, o.type, o.sample->value);
            } else {
                m.has_is_null = true;
                m.is_null = true;
            }
        }
        // Quality goes out as an Int32 property: kQualityGood when the sample is good, kQualityBad
        // when it is bad or absent.
        if (o.quality) {
            PbPropertyValue &q = pv.emplace_back();
            org__eclipse__tahu__protobuf__payload__property_value__init(&q);
            q.has_type = true;
            q.type = static_cast<uint32_t>(DataType::Int32);
            q.value_case = ORG__ECLIPSE__TAHU__PROTOBUF__PAYLOAD__PROPERTY_VALUE__VALUE_INT_VALUE;
            q.int_value = static_cast<uint32_t>(o.sample && o.sample->good ? kQualityGood : kQualityBad);
            // The property set needs the address of a pointer, so the pointer is kept in a deque
            // as well.
            PbPropertyValue *&qp = pvp.emplace_back(&q);
            PbPropertySet &set = ps.emplace_back();
            org__eclipse__tahu__protobuf__payload__property_set__init(&set);
            set.n_keys = 1;
            set.keys = keys;
            set.n_values = 1;
            set.values = &qp;
            m.properties = &set;
        }
        ptrs.push_back(&m);
    }
    PbPayload p;
    org__eclipse__tahu__protobuf__payload__init(&p);
    p.has_timestamp = true;
    p.timestamp = timeMs;
    // seq is left out when the caller passes nullopt, as the NDEATH payloads do.
    if (seq) {
        p.has_seq = true;
        p.seq = *seq;
    }
    p.n_metrics = ptrs.size();
    p.metrics = ptrs.data();
    // Sized exactly with get_packed_size, then packed in place.
    std::vector<uint8_t> out(org__eclipse__tahu__protobuf__payload__get_packed_size(&p));
    org__eclipse__tahu__protobuf__payload__pack(&p, out.data());
    return out;
}

bool DecodeCommand(const uint8_t *data, size_t len, std::vector<InMetric> &out) {
    // A null allocator selects protobuf-c's default; a null result means the bytes are not a valid
    // payload.
    PbPayload *p = org__eclipse__tahu__protobuf__payload__unpack(nullptr, len, data);
    if (!p) return false;
    for (size_t i = 0; i < p->n_metrics; ++i) {
        const PbMetric &m = *p->metrics[i];
        InMetric in;
        // Strings are copied into the InMetric before free_unpacked releases the message.
        if (m.name) in.name = m.name;
        in.hasAlias = m.has_alias;
        in.alias = m.alias;
        in.hasDatatype = m.has_datatype;
        // The type is copied even when absent (then 0); hasDatatype tells whether it counts.
        in.type = static_cast<DataType>(m.datatype);
        in.isNull = m.has_is_null && m.is_null;
        in.valueField = static_cast<int>(m.value_case);
        switch (m.value_case) {
        case ORG__ECLIPSE__TAHU__PROTOBUF__PAYLOAD__METRIC__VALUE_INT_VALUE: in.value.bits = m.int_value; break;
        case ORG__ECLIPSE__TAHU__PROTOBUF__PAYLOAD__METRIC__VALUE_LONG_VALUE: in.value.bits = m.long_value; break;
        case ORG__ECLIPSE__TAHU__PROTOBUF__PAYLOAD__METRIC__VALUE_FLOAT_VALUE: {
            uint32_t b;
            std::memcpy(&b, &m.float_value, sizeof b);
            in.value.bits = b;
            break;
        }
        case ORG__ECLIPSE__TAHU__PROTOBUF__PAYLOAD__METRIC__VALUE_DOUBLE_VALUE:
            std::memcpy(&in.value.bits, &m.double_value, sizeof in.value.bits);
            break;
        case ORG__ECLIPSE__TAHU__PROTOBUF__PAYLOAD__METRIC__VALUE_BOOLEAN_VALUE:
            in.value.bits = m.boolean_value ? 1 : 0;
            break;
        case ORG__ECLIPSE__TAHU__PROTOBUF__PAYLOAD__METRIC__VALUE_STRING_VALUE: in.value.text = m.string_value; break;
        default: break;
        }
        out.push_back(std::move(in));
    }
    org__eclipse__tahu__protobuf__payload__free_unpacked(p, nullptr);
    return true;
}

// For Int8, -1 travels as 0xFFFFFFFF, giving s = -1, which is accepted, while 200 gives s = 200,
// which is rejected. A null value, a different field, or a declared datatype other than t also
// fails.
bool IsExactly(const InMetric &m, DataType t) {
    if (m.isNull || m.valueField != ValueFieldOf(t)) return false;
    if (m.hasDatatype && m.type != t) return false;
    // The 32-bit field carries the smaller types: their value must fit. A
    // signed value travels as its two's complement in the field's bits.
    const auto u = static_cast<uint32_t>(m.value.bits);
    const auto s = static_cast<int32_t>(u);
    switch (t) {
    case DataType::Int8: return s >= -128 && s <= 127;
    case DataType::Int16: return s >= -32768 && s <= 32767;
    case DataType::UInt8: return u <= 0xFF;
    case DataType::UInt16: return u <= 0xFFFF;
    default: return true;
    }
}

}  // namespace sparkplug
