// Modbus RTU requests in, replies out, for every model's register map.
#include <gtest/gtest.h>

#include "bus_fixture.h"
#include "hex.h"

namespace {

// One row of the golden table. what labels failures, and request and reply are spaced hex text.
struct Exchange {
    const char *what;
    const char *request;
    const char *reply;  // "" = no reply
};

// Golden frames computed independently (see checksums_test.cpp).
const Exchange kExchanges[] = {
    {"sokol S-A wire breaks", "01 02 00 80 00 08 78 24", "01 02 01 05 61 8B"},
    {"sokol S-B channels", "01 04 00 00 00 08 F1 CC", "01 04 10 00 64 00 C8 01 2C 01 90 01 F4 02 58 02 BC 03 20 2E 86"},
    {"sokol one wire-break input", "01 02 00 82 00 01 19 E2", "01 02 01 01 60 48"},
    {"sokol holding registers: illegal function", "01 03 00 00 00 01 84 0A", "01 83 01 80 F0"},
    {"sokol past the last channel: illegal address", "01 04 00 00 00 09 30 0C", "01 84 02 C2 C1"},
    {"sokol below the wire-break inputs: illegal address", "01 02 00 7F 00 01 88 12", "01 82 02 C1 61"},
    {"sokol quantity 0: illegal value", "01 04 00 00 00 00 F0 0A", "01 84 03 03 01"},
    {"berkut B-D", "02 03 00 00 00 02 C4 38", "02 03 04 12 34 56 78 B2 07"},
    {"berkut B-C counters", "02 04 00 08 00 08 70 3D",
     "02 04 10 01 00 01 01 01 02 01 03 01 04 01 05 01 06 01 07 89 84"},
    {"berkut S-A no wire breaks", "02 02 00 80 00 08 78 17", "02 02 01 00 A1 CC"},
    {"berkut writes refused", "02 10 00 00 00 01 02 00 01 73 60", "02 90 01 7D C0"},
    {"orlan O-A", "03 04 00 00 00 03 B1 E9", "03 04 06 00 E1 00 00 00 01 04 25"},
    {"orlan holding registers: illegal function", "03 03 00 00 00 03 04 29", "03 83 01 21 30"},
    {"kedr K-D", "04 03 00 33 00 01 74 50", "04 03 02 80 01 D4 44"},
    {"kedr K-C", "04 04 00 40 00 10 F0 47",
     "04 04 20 03 E8 03 E9 03 EA 03 EB 03 EC 03 ED 03 EE 03 EF 03 F0 03 F1 03 F2 03 F3 03 F4 03 F5 03 F6 03 F7 40 CA"},
    {"kedr register 52 does not exist", "04 03 00 33 00 02 34 51", "04 83 02 D0 F0"},
    {"pihta P-R", "05 03 00 61 00 02 94 51", "05 03 04 00 01 00 00 EE 33"},
    {"pihta P-W", "05 10 00 61 00 02 04 00 01 00 02 F1 7A", "05 10 00 61 00 02 11 92"},
    {"pihta write below the outputs: illegal address", "05 10 00 60 00 02 04 00 01 00 02 30 B6", "05 90 02 8C 00"},
    {"pihta byte count disagrees: illegal value", "05 10 00 61 00 02 02 00 01 5D 65", "05 90 03 4D C0"},
    {"pihta single-register write function: illegal function", "05 06 00 61 00 01 18 50", "05 86 01 C2 61"},
    {"modbus address 0xC0 is not taken for a Vega frame", "C0 04 00 02 00 01 80 DB", "C0 04 02 00 07 C5 23"},
    // Nothing to answer, as on a real line.
    {"damaged CRC", "01 04 00 00 00 08 F1 CD", ""},
    {"no instrument at the address", "09 04 00 00 00 01 30 82", ""},
    {"a Vega instrument does not speak Modbus", "06 04 00 00 00 01 30 7D", ""},
    {"too short to be a frame", "01 04 C0", ""},
};

// Each row gets a fresh line, so the Pihta write in one row cannot change what a later row reads
// back.
TEST(ModbusExchanges, EveryRequestGetsTheGoldenReply) {
    for (const auto &e : kExchanges) {
        LineWithEveryModel line;
        EXPECT_EQ(hexText(line.bus.handle(hexBytes(e.request))), e.reply) << e.what;
    }
}

TEST(ModbusExchanges, WriteChangesTheOutputsAndTheNextRead) {
    LineWithEveryModel line;
    // Writes 0x0001 to register 97 and 0x0002 to register 98.
    line.bus.handle(hexBytes("05 10 00 61 00 02 04 00 01 00 02 F1 7A"));
    // Register 98 carries outputs 16..31, so its 0x0002 sets bit 17 of the image. Register 97's
    // 0x0001 leaves bit 0 as it already was, giving 0x00020001.
    EXPECT_EQ(line.pihta->outputs(), 0x00020001u);  // output 17 on, output 0 still on
    EXPECT_TRUE(line.pihta->output(17));
    EXPECT_EQ(line.pihta->writeCount(), 1u);
    // The expected reply is built with modbusFrame, so its CRC comes from the helper rather than
    // from a literal.
    EXPECT_EQ(hexText(line.bus.handle(sim::modbusReadRequest(5, 3, 0x61, 2))),
              hexText(sim::modbusFrame(5, {0x03, 0x04, 0x00, 0x01, 0x00, 0x02})));
}

TEST(ModbusExchanges, RefusedWriteChangesNothing) {
    LineWithEveryModel line;
    // Registers 97..99: 99 does not exist, so neither 97 nor 98 may change.
    const auto reply = line.bus.handle(sim::modbusWriteRequest(5, 0x61, {0xFFFF, 0xFFFF, 0xFFFF}));
    // The reply is function 0x90 with exception 02, illegal data address. The whole range is
    // checked before any register is stored, so a refusal leaves both the outputs and writeCount
    // unchanged.
    EXPECT_EQ(hexText(reply), hexText(sim::modbusFrame(5, {0x90, 0x02})));
    EXPECT_EQ(line.pihta->outputs(), 0x00000001u);
    EXPECT_EQ(line.pihta->writeCount(), 0u);
}

TEST(ModbusExchanges, BroadcastWriteIsExecutedAndNotAnswered) {
    LineWithEveryModel line;
    // A second Pihta at address 9 shows that a broadcast reaches every instrument on the bus, not
    // just one.
    auto second = line.bus.add<sim::Pihta>(9);
    // Address 0 is broadcast: every Modbus instrument acts on the write and none replies.
    EXPECT_TRUE(line.bus.handle(sim::modbusWriteRequest(0, 0x61, {0x0F0F, 0x8000})).empty());
    // 0x0F0F into register 97 fills the low half, and 0x8000 into register 98 sets bit 31, giving
    // 0x80000F0F.
    EXPECT_EQ(line.pihta->outputs(), 0x80000F0Fu);
    EXPECT_EQ(second->outputs(), 0x80000F0Fu);
    // The Berkut refuses writes (see the golden table), yet its requestCount still rises, because
    // it heard the broadcast and stayed silent.
    EXPECT_EQ(line.berkut->requestCount(), 1u);  // heard it, refused it, kept quiet
}

TEST(ModbusExchanges, ValuesSetWhileServingShowInTheNextReply) {
    LineWithEveryModel line;
    const auto request = sim::modbusReadRequest(4, 3, 51, 1);
    // Kedr inputs are bits of holding register 51. The fixture's register reads 0x8001 (golden row
    // "kedr K-D"), so turning input 1 on and input 15 off gives 0x0003.
    line.kedr->setInput(1, true);
    line.kedr->setInput(15, false);
    EXPECT_EQ(hexText(line.bus.handle(request)), hexText(sim::modbusFrame(4, {0x03, 0x02, 0x00, 0x03})));
    EXPECT_EQ(line.kedr->requestCount(), 1u);
    // lastRequest keeps the whole request frame, address and CRC included.
    EXPECT_EQ(line.kedr->lastRequest(), request);
}

TEST(ModbusExchanges, AddressesAreUniqueAndZeroIsBroadcast) {
    sim::Bus bus;
    EXPECT_TRUE(bus.add(1, sim::Model::Sokol));
    // An address already in use is refused whatever the model being added.
    EXPECT_FALSE(bus.add(1, sim::Model::Vega));
    // Address 0 is refused for a Modbus model because it is the broadcast address.
    EXPECT_FALSE(bus.add(0, sim::Model::Kedr));
    EXPECT_TRUE(bus.add(0, sim::Model::Vega));  // Vega has no broadcast address
    // An empty instrument pointer is refused.
    EXPECT_FALSE(bus.add(2, std::shared_ptr<sim::Instrument>{}));
    // get<T> returns null when the instrument at the address is not a T.
    EXPECT_EQ(bus.get<sim::Vega>(1), nullptr);
    EXPECT_NE(bus.get<sim::Sokol>(1), nullptr);
    EXPECT_TRUE(bus.remove(1));
    EXPECT_FALSE(bus.remove(1));
    // After removal the address answers nothing.
    EXPECT_TRUE(bus.handle(sim::modbusReadRequest(1, 4, 0, 1)).empty());
}

}  // namespace
