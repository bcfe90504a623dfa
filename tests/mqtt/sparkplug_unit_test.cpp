// The Sparkplug B payloads against protobuf's own decoder (Python, from the
// same .proto), the settings file's refusals, and the store-and-forward
// buffer on its own.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "sparkplug_payload.h"
#include "sparkplug_report.h"
#include "sparkplug_settings.h"
#include "store_forward.h"

namespace {

using namespace sparkplug;

// Runs cmd through the shell and gathers all of its standard output, then strips trailing newlines
// so single-line results compare directly; the exit status is dropped, and a failed popen gives an
// empty string.
std::string Run(const std::string &cmd) {
    std::string out;
    FILE *p = popen(cmd.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

// Two lowercase hex digits per byte, high nibble first: 0xA5 becomes "a5".
std::string Hex(const std::vector<uint8_t> &b) {
    static const char *d = "0123456789abcdef";
    std::string s;
    for (uint8_t c : b) {
        s += d[c >> 4];
        s += d[c & 15];
    }
    return s;
}

// Reverses Hex two characters at a time; the i + 1 bound drops a lone trailing character, and a
// pair that is not hex makes std::stoi throw.
std::vector<uint8_t> Bytes(const std::string &hex) {
    std::vector<uint8_t> b;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        b.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return b;
}

// SPARKPLUG_DECODER and SPARKPLUG_PROTO are string literals joined at compile time; arg goes
// inside single quotes, so it must not hold one itself.
std::string Py(const std::string &mode, const std::string &arg) {
    return Run("/usr/bin/python3 " SPARKPLUG_DECODER " " SPARKPLUG_PROTO " " + mode + " '" + arg + "'");
}

// A good sample whose raw value bits and time are given, for any data type.
Sample Good(uint64_t bits, uint64_t t) {
    Sample s;
    s.value.bits = bits;
    s.timeMs = t;
    s.good = true;
    return s;
}

// Every value kind the node sends, as protobuf's decoder reads it: the value
// field of the type, negative numbers in two's complement of the field, the
// quality property, a bad value as is_null, history flagged.
TEST(SparkplugPayload, ProtobufReadsWhatTheNodeWrites) {
    // A non-ASCII name with a slash checks that the name reaches the decoder as UTF-8 unchanged;
    // only alias 100 carries a name.
    const std::string n1 = "Группа/Тег";
    float f = -1.5f;
    uint32_t fb;
    // The float's bit pattern sits in the low 32 bits of the value bits.
    std::memcpy(&fb, &f, 4);
    double d = 2.25;
    uint64_t db;
    std::memcpy(&db, &d, 8);
    // -2 widened to 64 bits is all ones above bit 1, yet the expected int_value is 4294967294
    // (2^32 - 2): an Int8 goes out as 32-bit two's complement.
    Sample i8 = Good(static_cast<uint64_t>(int64_t{-2}), 1700000000001);
    Sample u16 = Good(65535, 1700000000002);
    Sample fl = Good(fb, 1700000000003);
    Sample dbl = Good(db, 1700000000004);
    Sample bl = Good(1, 1700000000005);
    // Its value 7 must not appear: the expected line for alias 105 is is_null with Quality 0,
    // where good ones carry 192.
    Sample bad = Good(7, 1700000000006);
    bad.good = false;
    Sample str;
    str.value.text = "текст";
    str.timeMs = 1700000000007;
    str.good = true;
    // Alias 101, the only one with its fifth field true, is the one expected as is_historical;
    // alias 107 has no sample and its last field false, and comes out as is_null with no Quality
    // property.
    const std::vector<OutMetric> metrics{
        {&n1, 100, DataType::Int8, &i8, false, true},        {nullptr, 101, DataType::UInt16, &u16, true, true},
        {nullptr, 102, DataType::Float, &fl, false, true},   {nullptr, 103, DataType::Double, &dbl, false, true},
        {nullptr, 104, DataType::Boolean, &bl, false, true}, {nullptr, 105, DataType::Int32, &bad, false, true},
        {nullptr, 106, DataType::String, &str, false, true}, {nullptr, 107, DataType::UInt64, nullptr, false, false},
    };
    // The payload's own timestamp and seq are the first two arguments. The decoder prints keys
    // sorted and 64-bit fields (alias, timestamp, seq) as strings, so the whole JSON text is
    // compared at once.
    const std::string json = Py("decode", Hex(EncodePayload(1700000000000, 7, metrics)));
    const std::string expected =
        R"({"metrics": [)"
        R"({"alias": "100", "datatype": 1, "int_value": 4294967294, "name": "Группа/Тег", "properties": {"keys": ["Quality"], "values": [{"int_value": 192, "type": 3}]}, "timestamp": "1700000000001"}, )"
        R"({"alias": "101", "datatype": 6, "int_value": 65535, "is_historical": true, "properties": {"keys": ["Quality"], "values": [{"int_value": 192, "type": 3}]}, "timestamp": "1700000000002"}, )"
        R"({"alias": "102", "datatype": 9, "float_value": -1.5, "properties": {"keys": ["Quality"], "values": [{"int_value": 192, "type": 3}]}, "timestamp": "1700000000003"}, )"
        R"({"alias": "103", "datatype": 10, "double_value": 2.25, "properties": {"keys": ["Quality"], "values": [{"int_value": 192, "type": 3}]}, "timestamp": "1700000000004"}, )"
        R"({"alias": "104", "boolean_value": true, "datatype": 11, "properties": {"keys": ["Quality"], "values": [{"int_value": 192, "type": 3}]}, "timestamp": "1700000000005"}, )"
        R"({"alias": "105", "datatype": 3, "is_null": true, "properties": {"keys": ["Quality"], "values": [{"int_value": 0, "type": 3}]}, "timestamp": "1700000000006"}, )"
        R"({"alias": "106", "datatype": 12, "properties": {"keys": ["Quality"], "values": [{"int_value": 192, "type": 3}]}, "string_value": "текст", "timestamp": "1700000000007"}, )"
        R"({"alias": "107", "datatype": 8, "is_null": true}], "seq": "7", "timestamp": "1700000000000"})";
    EXPECT_EQ(json, expected);
}

// A host's command as protobuf writes it, read back, and whether it is a
// value of exactly the metric's type.
TEST(SparkplugPayload, CommandsAreTakenOnlyWhenExactlyOfTheMetricsType) {
    struct Case {
        const char *metric;  // the JSON of one metric
        DataType type;
        bool exact;
    };
    // 4294967168 is 2^32 - 128, i.e. -128 for Int8; 128 and 65536 are one past the top of Int8 and
    // UInt16. A float_value for a Double, an int_value for a Boolean and is_null are all refused.
    const Case cases[] = {
        {R"({"name": "G/DO 1", "datatype": 11, "boolean_value": true})", DataType::Boolean, true},
        {R"({"name": "G/DO 1", "datatype": 3, "int_value": 1})", DataType::Boolean, false},
        {R"({"name": "G/DO 1", "boolean_value": true})", DataType::Boolean, true},  // no datatype: the field says it
        {R"({"name": "G/DO 1", "datatype": 11, "is_null": true})", DataType::Boolean, false},
        {R"({"name": "G/A", "datatype": 1, "int_value": 4294967168})", DataType::Int8, true},  // -128
        {R"({"name": "G/A", "datatype": 1, "int_value": 128})", DataType::Int8, false},
        {R"({"name": "G/A", "datatype": 6, "int_value": 65536})", DataType::UInt16, false},
        {R"({"name": "G/A", "datatype": 10, "double_value": 1.5})", DataType::Double, true},
        {R"({"name": "G/A", "datatype": 10, "float_value": 1.5})", DataType::Double, false},
        {R"({"alias": 104, "datatype": 9, "float_value": 1.5})", DataType::Float, true},
    };
    for (const Case &c : cases) {
        // In command mode the script encodes the JSON payload with protobuf and prints it as hex.
        const std::string hex = Py("command", std::string(R"({"timestamp": 1, "metrics": [)") + c.metric + "]}");
        const std::vector<uint8_t> bytes = Bytes(hex);
        std::vector<InMetric> in;
        ASSERT_TRUE(DecodeCommand(bytes.data(), bytes.size(), in)) << c.metric;
        ASSERT_EQ(in.size(), 1u) << c.metric;
        EXPECT_EQ(IsExactly(in[0], c.type), c.exact) << c.metric;
    }
    std::vector<InMetric> in;
    // Bytes that do not parse as a payload are refused.
    const uint8_t junk[] = {0xFF, 0xFF, 0xFF};
    EXPECT_FALSE(DecodeCommand(junk, sizeof junk, in));
}

TEST(SparkplugSettings, ABadLineIsNamedAndNothingIsTaken) {
    struct Case {
        const char *text;
        const char *error;  // part of the error; empty: accepted
    };
    // The expected fragments are taken from the parser's messages; the third-line case shows that
    // blank lines count toward the line number.
    const Case cases[] = {
        {"broker = tcp://b:1883\n", ""},
        {"# comment\nbroker = tcp://b:1883\nbroker = ssl://c:8883\npublish = G\ndeadband = G/T 0.5\n", ""},
        {"broker = b:1883\n", "строка 1"},
        {"broker = tcp://b:1883\ngroup = a/b\n", "строка 2"},
        {"broker = tcp://b:1883\n\nbuffer = 0\n", "строка 3"},
        {"broker = tcp://b:1883\nperiod = x\n", "строка 2"},
        {"broker = tcp://b:1883\ncolour = red\n", "неизвестный параметр"},
        {"broker = tcp://b:1883\nnode\n", "строка 2"},
        {"group = G\n", "не задан ни один брокер"},
        {"broker = tcp://b:1883\nreport = period\nperiod = 0\n", "period"},
    };
    for (const Case &c : cases) {
        Settings s;
        // A marker value: after a refusal it must still be there, so a bad file changes nothing in
        // s.
        s.group = "untouched";
        std::string error;
        const bool ok = ParseSettings(c.text, s, error);
        // An empty error fragment means the text must be accepted.
        EXPECT_EQ(ok, !*c.error) << c.text << error;
        if (*c.error) {
            EXPECT_NE(error.find(c.error), std::string::npos) << c.text << error;
            EXPECT_EQ(s.group, "untouched") << c.text;
        }
    }
    Settings s;
    std::string error;
    // No node is given here, so one is filled in and the client id is derived from it; publish = G
    // selects only group G, a bare deadband is the default, and a tag-qualified one overrides it
    // for that tag.
    ASSERT_TRUE(ParseSettings("broker = tcp://b:1883\npublish = G\ndeadband = 1\ndeadband = G/T 0.5\n", s, error));
    EXPECT_FALSE(s.node.empty());
    EXPECT_EQ(s.clientId, "marlin-" + s.node);
    EXPECT_TRUE(Selected(s, "G", "X"));
    EXPECT_FALSE(Selected(s, "H", "X"));
    EXPECT_EQ(DeadbandOf(s, "G/T"), 0.5);
    EXPECT_EQ(DeadbandOf(s, "G/U"), 1.0);
}

// The raw bits of d, the form in which Sample holds a value.
uint64_t DoubleBits(double d) {
    uint64_t b;
    std::memcpy(&b, &d, sizeof b);
    return b;
}

TEST(SparkplugReport, OnlyChangesBeyondTheDeadbandAreReported) {
    struct Case {
        const char *what;
        DataType type;
        double deadband;
        uint64_t last, now;
        bool lastGood, nowGood;
        bool reported;
    };
    // Both NaN samples share one bit pattern, so NaN to NaN is no change while number to NaN is.
    const uint64_t nan = DoubleBits(std::nan(""));
    // 10 to 10.5 with deadband 0.5 is not reported, so a change has to exceed the deadband, not
    // just reach it; -1 to 1 differs by 2 only if read as signed, and 2^60 and 2^60 + 1 round to
    // the same double, so only their bits tell them apart.
    const Case cases[] = {
        {"same value, new time stamp only", DataType::Double, 0, DoubleBits(1.5), DoubleBits(1.5), true, true, false},
        {"any change without a deadband", DataType::Double, 0, DoubleBits(1.5), DoubleBits(1.5000001), true, true,
         true},
        {"within the deadband", DataType::Double, 0.5, DoubleBits(10), DoubleBits(10.5), true, true, false},
        {"beyond the deadband", DataType::Double, 0.5, DoubleBits(10), DoubleBits(10.6), true, true, true},
        {"quality alone", DataType::Double, 0.5, DoubleBits(10), DoubleBits(10), true, false, true},
        {"NaN to NaN", DataType::Double, 0, nan, nan, true, true, false},
        {"number to NaN", DataType::Double, 5, DoubleBits(1), nan, true, true, true},
        {"signed integers compare as signed", DataType::Int16, 2, static_cast<uint64_t>(int64_t{-1}), 1, true, true,
         false},
        {"large unsigned values differ in their bits", DataType::UInt64, 0, (1ULL << 60), (1ULL << 60) + 1, true, true,
         true},
        {"a Boolean ignores the deadband", DataType::Boolean, 5, 0, 1, true, true, true},
    };
    for (const Case &c : cases) {
        MetricDef def;
        def.type = c.type;
        def.deadband = c.deadband;
        // The time stamps always differ (1 and 2), so a new time alone never makes a case
        // reportable.
        Sample last = Good(c.last, 1), now = Good(c.now, 2);
        last.good = c.lastGood;
        now.good = c.nowGood;
        EXPECT_EQ(Reportable(def, last, now), c.reported) << c.what;
    }
}

// The buffer keeps changes in order across its wrap, drops the oldest when
// full, and its file's header tells what it holds.
TEST(StoreForwardBuffer, KeepsOrderAcrossTheWrapAndDropsTheOldest) {
    // The pid in the name keeps concurrent runs from sharing a file; it is removed at the end.
    const std::string path = std::filesystem::temp_directory_path() / ("sf-" + std::to_string(getpid()) + ".bin");
    StoreForward b;
    std::string error;
    ASSERT_TRUE(b.Open(path, 4, error)) << error;
    // Metric v % 3, value v and time 1000 + v let every field be checked after the wrap; Push
    // returns true only when it had to drop the oldest entry.
    auto push = [&](uint64_t v) { return b.Push({static_cast<uint32_t>(v % 3), Good(v, 1000 + v)}); };
    for (uint64_t v = 1; v <= 3; ++v) EXPECT_FALSE(push(v));
    std::vector<Stored> out;
    // Peek copies without removing; the oldest entry comes first.
    b.Peek(2, out);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].sample.value.bits, 1u);
    b.Pop(2);                                                      // 3 left; the next ones wrap
    for (uint64_t v = 4; v <= 6; ++v) EXPECT_FALSE(push(v)) << v;  // 3,4,5,6 fill it
    EXPECT_TRUE(push(7));                                          // 3 dropped
    // The header is read from the file only after Sync.
    b.Sync();
    // Asking for more than is held returns the four held: values 4 to 7, times 1004 to 1007,
    // metrics 1, 2, 0, 1.
    b.Peek(10, out);
    ASSERT_EQ(out.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(out[i].sample.value.bits, 4 + i);
        EXPECT_EQ(out[i].sample.timeMs, 1004 + i);
        EXPECT_EQ(out[i].metric, (4 + i) % 3);
        EXPECT_TRUE(out[i].sample.good);
    }
    uint64_t header[4] = {};
    std::ifstream f(path, std::ios::binary);
    f.read(reinterpret_cast<char *>(header), sizeof header);
    EXPECT_EQ(header[1], 4u);  // capacity
    EXPECT_EQ(header[3], 4u);  // count
    // Popping more than is held empties the buffer.
    b.Pop(10);
    EXPECT_EQ(b.Size(), 0u);
    std::filesystem::remove(path);
}

}  // namespace
