// The named accessors of each model put their signal where the register map
// says, seen from the line (the reply's data bytes).
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "hex.h"
#include "sim/bus.h"

namespace {

// The reply's PDU (function code and data) without address and CRC.
std::string replyPdu(sim::Bus &bus, const std::vector<uint8_t> &request) {
    // Strips the address byte at the front and the two CRC bytes at the end.
    const auto reply = bus.handle(request);
    // A reply shorter than 3 bytes, including an empty one from a silent instrument, becomes "no
    // reply", so the failure message stays readable.
    if (reply.size() < 3) return "no reply";
    return hexText({reply.begin() + 1, reply.end() - 2});
}

// One row: set is applied to a fresh instrument of the given model, then a read with this
// function, start and quantity must return exactly pdu.
struct Mapping {
    const char *what;
    sim::Model model;
    std::function<void(sim::Instrument &)> set;
    uint8_t function;
    uint16_t start, quantity;
    const char *pdu;
};

// Adapts a setter written for a concrete model to the common Instrument interface. dynamic_cast on
// a reference throws std::bad_cast if a row pairs a setter with the wrong model.
template <class T> std::function<void(sim::Instrument &)> on(std::function<void(T &)> f) {
    return [f](sim::Instrument &i) { f(dynamic_cast<T &>(i)); };
}

const Mapping kMappings[] = {
    {"sokol channel 7 is input register 7", sim::Model::Sokol, on<sim::Sokol>([](auto &s) { s.setChannel(7, 0xBEEF); }),
     4, 7, 1, "04 02 BE EF"},
    {"sokol wire break of channel 7 is input 135", sim::Model::Sokol,
     on<sim::Sokol>([](auto &s) { s.setWireBreak(7, true); }), 2, 128, 8, "02 01 80"},
    {"berkut input 0 is bit 8 of holding register 1", sim::Model::Berkut,
     on<sim::Berkut>([](auto &b) { b.setInput(0, true); }), 3, 0, 2, "03 04 00 00 01 00"},
    {"berkut input 7 is bit 15 of holding register 1", sim::Model::Berkut,
     on<sim::Berkut>([](auto &b) { b.setInput(7, true); }), 3, 0, 2, "03 04 00 00 80 00"},
    {"berkut input 8 is bit 0 of holding register 0", sim::Model::Berkut,
     on<sim::Berkut>([](auto &b) { b.setInput(8, true); }), 3, 0, 2, "03 04 00 01 00 00"},
    {"berkut input 23 is bit 15 of holding register 0", sim::Model::Berkut,
     on<sim::Berkut>([](auto &b) { b.setInput(23, true); }), 3, 0, 2, "03 04 80 00 00 00"},
    {"berkut counter 7 is input register 15", sim::Model::Berkut,
     on<sim::Berkut>([](auto &b) { b.setCounter(7, 0x0102); }), 4, 15, 1, "04 02 01 02"},
    {"orlan time count: high word first", sim::Model::Orlan, on<sim::Orlan>([](auto &o) {
         // The 32-bit time count fills input registers 0 and 1, high word first. The edge count is
         // register 2.
         o.setTimeCount(0x12345678);
         o.setEdgeCount(0xFFFF);
     }),
     4, 0, 3, "04 06 12 34 56 78 FF FF"},
    {"kedr input 15 is bit 15 of holding register 51", sim::Model::Kedr, on<sim::Kedr>([](auto &k) {
         // Input 15 gives 0x8000 and input 0 gives 0x0001, so register 51 reads 0x8001.
         k.setInput(15, true);
         k.setInput(0, true);
     }),
     3, 51, 1, "03 02 80 01"},
    {"kedr counter 15 is input register 79", sim::Model::Kedr, on<sim::Kedr>([](auto &k) { k.setCounter(15, 77); }), 4,
     79, 1, "04 02 00 4D"},
    {"pihta output 17 is bit 1 of holding register 98", sim::Model::Pihta,
     on<sim::Pihta>([](auto &p) { p.setOutput(17, true); }), 3, 97, 2, "03 04 00 00 00 02"},
    {"pihta output image: bits 0..15 in register 97", sim::Model::Pihta,
     on<sim::Pihta>([](auto &p) { p.setOutputs(0xA0B0C0D0); }), 3, 97, 2, "03 04 C0 D0 A0 B0"},
};

TEST(ModelMaps, NamedSignalsLandInTheirRegisters) {
    for (const auto &m : kMappings) {
        sim::Bus bus;
        // Each row builds a fresh bus with a single instrument at address 17.
        auto instrument = bus.add(17, m.model);
        ASSERT_TRUE(instrument);
        m.set(*instrument);
        EXPECT_EQ(replyPdu(bus, sim::modbusReadRequest(17, m.function, m.start, m.quantity)), m.pdu) << m.what;
    }
}

TEST(ModelMaps, ReadBackAgreesWithTheRegisters) {
    sim::Berkut b;
    b.set(sim::Table::HoldingRegisters, 0, 0x1234);
    b.set(sim::Table::HoldingRegisters, 1, 0x5678);
    // Inputs 0..7 from 0x56, 8..15 from 0x34, 16..23 from 0x12; 0x78 carries nothing.
    uint32_t inputs = 0;
    // The bool is widened to uint32_t before the shift, so bits up to 23 land in place.
    for (int n = 0; n < 24; ++n) inputs |= uint32_t{b.input(n)} << n;
    EXPECT_EQ(inputs, 0x123456u);

    sim::Pihta p;
    // Register 97 holds outputs 0..15 and register 98 holds outputs 16..31, so 0x0001 and 0x8000
    // give 0x80000001.
    p.set(sim::Table::HoldingRegisters, 97, 0x0001);
    p.set(sim::Table::HoldingRegisters, 98, 0x8000);
    EXPECT_EQ(p.outputs(), 0x80000001u);
    EXPECT_TRUE(p.output(31));
    p.setOutput(31, false);
    // Bit 31 was register 98's only set bit, so clearing output 31 brings the register to 0.
    EXPECT_EQ(p.get(sim::Table::HoldingRegisters, 98), 0);
}

TEST(ModelMaps, EachModelKeepsToItsPoints) {
    // Each row lists every address a model answers in one table. An empty list means the model has
    // nothing in that table.
    const struct {
        sim::Model model;
        sim::Table table;
        std::vector<uint16_t> points;
    } maps[] = {
        {sim::Model::Sokol, sim::Table::DiscreteInputs, {128, 129, 130, 131, 132, 133, 134, 135}},
        {sim::Model::Sokol, sim::Table::HoldingRegisters, {}},
        {sim::Model::Berkut, sim::Table::HoldingRegisters, {0, 1}},
        {sim::Model::Orlan, sim::Table::InputRegisters, {0, 1, 2}},
        {sim::Model::Kedr, sim::Table::HoldingRegisters, {51}},
        {sim::Model::Pihta, sim::Table::HoldingRegisters, {97, 98}},
        {sim::Model::Pihta, sim::Table::InputRegisters, {}},
    };
    for (const auto &m : maps) {
        // makeInstrument returns the common Instrument type. The cast to ModbusInstrument gives
        // access to addresses(), and every model in the list is a Modbus one.
        auto i = std::dynamic_pointer_cast<sim::ModbusInstrument>(sim::makeInstrument(m.model));
        EXPECT_EQ(i->addresses(m.table), m.points) << sim::modelName(m.model) << " " << sim::tableName(m.table);
    }
    sim::Kedr k;
    // Kedr has 16 input registers, its counters ending at 79 (golden rows "kedr K-C" and the
    // counter mapping), so 80 is one past the end and set fails.
    EXPECT_EQ(k.addresses(sim::Table::InputRegisters).size(), 16u);
    EXPECT_FALSE(k.set(sim::Table::InputRegisters, 80, 1));
    // writable(51) is false for Kedr, yet set on register 51 succeeds below, so the simulator's
    // set is not bound by writable.
    EXPECT_FALSE(k.writable(51));
    EXPECT_TRUE(sim::Pihta().writable(98));
    EXPECT_TRUE(k.set(sim::Table::HoldingRegisters, 51, 7));
    // Kedr inputs run from 0 to 15, so input 16 throws.
    EXPECT_THROW(k.setInput(16, true), std::out_of_range);
    sim::Sokol s;
    EXPECT_TRUE(s.set(sim::Table::DiscreteInputs, 130, 5));  // a bit: stored as 1
    EXPECT_EQ(s.get(sim::Table::DiscreteInputs, 130), 1);
    EXPECT_EQ(sim::modelFromName("PIHTA"), sim::Model::Pihta);
    // An unknown name gives an empty result, while a known one matches regardless of case.
    EXPECT_FALSE(sim::modelFromName("lipa"));
}

}  // namespace

namespace {

// Setters running while requests are answered: a reply never shows half of a
// value that spans two registers.
TEST(ModelMaps, TwoRegisterValuesNeverTearWhileServed) {
    sim::Bus bus;
    auto orlan = bus.add<sim::Orlan>(3);
    auto pihta = bus.add<sim::Pihta>(5);
    orlan->setTimeCount(0x00010000u);
    pihta->setOutputs(0xFFFF0000u);
    std::atomic<bool> done{false};
    std::thread writer([&] {
        // done is atomic, so the writer thread sees the stop that the main thread sets after its
        // loop.
        for (uint32_t i = 0; !done; ++i) {
            // Both values have different halves in both registers, so a torn read shows a mix such
            // as 00 00 00 00 or 00 01 FF FF.
            orlan->setTimeCount(i % 2 ? 0x0000FFFFu : 0x00010000u);
            pihta->setOutputs(i % 2 ? 0x0000FFFFu : 0xFFFF0000u);
        }
    });
    const auto time_request = sim::modbusReadRequest(3, 4, 0, 2);
    const auto output_request = sim::modbusReadRequest(5, 3, 97, 2);
    int torn = 0;
    // 20000 paired reads give the writer many chances to overlap a reply.
    for (int i = 0; i < 20000; ++i) {
        const auto t = bus.handle(time_request);
        const auto o = bus.handle(output_request);
        // Bytes 3..6 are the four data bytes after address, function and byte count.
        const std::string ts = hexText({t.begin() + 3, t.begin() + 7});
        const std::string os = hexText({o.begin() + 3, o.begin() + 7});
        if (ts != "00 00 FF FF" && ts != "00 01 00 00") ++torn;
        if (os != "FF FF 00 00" && os != "00 00 FF FF") ++torn;
    }
    done = true;
    writer.join();
    EXPECT_EQ(torn, 0);
}

}  // namespace
