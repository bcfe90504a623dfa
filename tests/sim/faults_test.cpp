// Faults on demand, per instrument, as the bus applies them.
#include <gtest/gtest.h>

#include "bus_fixture.h"
#include "hex.h"
#include "sim/checksums.h"

namespace {

// A Modbus write of two holding registers to the Pihta at address 5. modbus_test.cpp expects the
// clean reply "05 10 00 61 00 02 11 92" for this same frame, so each fault here is measured
// against that reply.
const auto kPihtaWrite = hexBytes("05 10 00 61 00 02 04 00 01 00 02 F1 7A");

TEST(Faults, SilentInstrumentNeitherAnswersNorExecutes) {
    LineWithEveryModel line;
    // When silent is set, bad_crc has nothing to act on, because no bytes come back at all.
    line.pihta->setFaults({.silent = true, .bad_crc = true});
    EXPECT_TRUE(line.bus.handle(kPihtaWrite).empty());
    // Outputs still hold their value from before the write, so a silent instrument does not
    // execute the request. requestCount is 1, so the request was still heard.
    EXPECT_EQ(line.pihta->outputs(), 0x00000001u);
    EXPECT_EQ(line.pihta->requestCount(), 1u);
    // Its neighbours are not affected.
    EXPECT_FALSE(line.bus.handle(sim::modbusReadRequest(4, 3, 51, 1)).empty());
    line.vega->setFaults({.silent = true});
    EXPECT_TRUE(line.bus.handle(sim::vegaRequest(6)).empty());
}

TEST(Faults, ExceptionReplyRefusesTheRequest) {
    LineWithEveryModel line;
    // An exception fault replaces the reply with an exception frame: the function code with its
    // high bit set (0x10 becomes 0x90, 0x03 becomes 0x83), then the exception code. Reads are
    // refused as well as writes.
    line.pihta->setFaults({.exception = sim::kDeviceFailure});
    EXPECT_EQ(hexText(line.bus.handle(kPihtaWrite)), "05 90 04 0C 02");
    EXPECT_EQ(hexText(line.bus.handle(hexBytes("05 03 00 61 00 02 94 51"))), "05 83 04 01 32");
    EXPECT_EQ(line.pihta->outputs(), 0x00000001u);
    // For a fault the model cannot produce, setFaults returns false and leaves the faults unset.
    EXPECT_FALSE(line.vega->setFaults({.exception = 4}));  // Vega has no exception replies
    EXPECT_FALSE(line.vega->faults().any());
}

TEST(Faults, BadCrcDamagesOnlyTheCheckSum) {
    LineWithEveryModel line;
    line.pihta->setFaults({.bad_crc = true});
    const auto reply = line.bus.handle(kPihtaWrite);
    // Only the two CRC bytes differ from the clean reply: 0x11 ^ 0xFF = 0xEE and 0x92 ^ 0xFF =
    // 0x6D.
    EXPECT_EQ(hexText(reply), "05 10 00 61 00 02 EE 6D");  // 11 92 inverted
    EXPECT_EQ(line.pihta->outputs(), 0x00020001u);         // the write did happen

    line.vega->setFaults({.bad_crc = true});
    const auto raw = line.bus.handle(sim::vegaRequest(6));
    // The Vega reply is SLIP-escaped, so the CRC is checked after unescaping. Position 118 is the
    // CRC, just before the closing delimiter at 119.
    const auto frame = sim::slipUnescape(raw.data(), raw.size());
    ASSERT_TRUE(frame);
    ASSERT_EQ(frame->size(), 120u);
    EXPECT_EQ((*frame)[118], 0x25 ^ 0xFF);  // the CRC of kVegaReplyAt6, inverted
    // vegaBody refuses the frame because its CRC no longer matches the content.
    EXPECT_FALSE(sim::vegaBody(raw.data(), raw.size()));
}

TEST(Faults, TimingFaultsTravelWithTheReply) {
    LineWithEveryModel line;
    line.sokol->setFaults({.delay_ms = 250, .chunk_size = 4, .chunk_gap_ms = 30});
    const auto request = sim::modbusReadRequest(1, 4, 0, 8);
    // respond() returns the reply bytes together with their timing. handle() gives only the bytes.
    const sim::Response r = line.bus.respond(request.data(), request.size());
    EXPECT_EQ(r.delay_ms, 250u);
    EXPECT_EQ(r.chunk_gap_ms, 30u);
    const auto pieces = r.chunks();
    // The reply to eight input registers is 21 bytes: address, function, byte count, 16 data bytes
    // and a 2-byte CRC. Split by 4, that gives 4+4+4+4+4+1.
    ASSERT_EQ(pieces.size(), 6u);  // 21 bytes in fours
    EXPECT_EQ(pieces.back().size(), 1u);
    std::vector<uint8_t> joined;
    for (const auto &p : pieces) joined.insert(joined.end(), p.begin(), p.end());
    EXPECT_EQ(joined, line.bus.handle(request));  // handle() gives the same bytes at once
    // No reply carries no timing.
    const auto other = sim::modbusReadRequest(9, 4, 0, 8);
    // Address 9 has no instrument, so there is no reply, and the empty Response has zero delay.
    EXPECT_EQ(line.bus.respond(other.data(), other.size()).delay_ms, 0u);
}

TEST(Faults, CountedFaultsClearThemselves) {
    LineWithEveryModel line;
    // count limits how many requests the fault applies to. Each request to this instrument takes
    // one off, and when it reaches zero the whole fault set is cleared.
    line.kedr->setFaults({.silent = true, .count = 2});
    const auto request = sim::modbusReadRequest(4, 3, 51, 1);
    EXPECT_TRUE(line.bus.handle(request).empty());
    EXPECT_EQ(line.kedr->faults().count, 1);
    EXPECT_TRUE(line.bus.handle(request).empty());
    EXPECT_FALSE(line.kedr->faults().any());
    EXPECT_EQ(hexText(line.bus.handle(request)), "04 03 02 80 01 D4 44");
    // Requests for someone else do not use up the count.
    line.kedr->setFaults({.silent = true, .count = 1});
    line.bus.handle(sim::modbusReadRequest(1, 4, 0, 1));
    EXPECT_TRUE(line.kedr->faults().silent);
    // Setting a count of 0 directly leaves no fault in force at all.
    line.kedr->setFaults({.silent = true, .count = 0});
    EXPECT_FALSE(line.kedr->faults().any());
}

}  // namespace
