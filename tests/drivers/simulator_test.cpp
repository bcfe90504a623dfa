// Each plug-in against the instrument simulator in-process: the link
// record's callbacks hand every frame to the simulator's bus and return its
// answer, as the host's serial master would return what came off the line.
// After each poll every tag must equal what the simulated instrument holds.
// The simulator shares no code with the drivers, so each checks the other.
#include <gtest/gtest.h>

#include <random>

#include "plugin.h"
#include "scripted_link.h"
#include "sim/bus.h"
#include "sim/models.h"
#include "sim/vega.h"

namespace {

// One line with its instruments, and a device of each plug-in on it.
class SimLine : public testing::Test {
protected:
    // A link record on the simulated line for the instrument at `address`.
    std::unique_ptr<ScriptedLink> Connect(int32_t address) {
        auto line = std::make_unique<ScriptedLink>(address);
        line->SetResponder([this](const Frame &request) { return Reply{bus.handle(request)}; });
        return line;
    }

    static bool Flag(const sTagData_dll &rec) {
        EXPECT_EQ(rec.Value.vt, VT_BOOL);
        EXPECT_TRUE(rec.Value.boolVal == 0 || rec.Value.boolVal == 1);
        return rec.Value.boolVal != 0;
    }
    static uint32_t Word(const sTagData_dll &rec) {
        EXPECT_EQ(rec.Value.vt, VT_UI2);
        return rec.Value.ulVal;
    }
    static void ExpectAllFresh(Device &dev, int first, int last, int quality = 1) {
        for (int i = first; i < last; ++i) EXPECT_EQ(dev.data(i).Quality, quality) << "tag " << i;
    }

    sim::Bus bus;
    std::mt19937 rng{20240611};
    uint16_t Any() { return static_cast<uint16_t>(rng()); }
    bool Coin() { return (rng() & 1u) != 0; }
};

TEST_F(SimLine, SokolAndBerkut) {
    auto sokol = bus.add<sim::Sokol>(5);
    auto berkut = bus.add<sim::Berkut>(6);
    ASSERT_TRUE(sokol && berkut);
    auto l5 = Connect(5), l6 = Connect(6);
    Device s(Plugin::Load("sokol_drv"), l5->link());
    Device b(Plugin::Load("berkut_drv"), l6->link());
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        for (int ch = 0; ch < 8; ++ch) {
            sokol->setChannel(ch, Any());
            sokol->setWireBreak(ch, Coin());
            berkut->setChannel(ch, Any());
            berkut->setWireBreak(ch, Coin());
            berkut->setCounter(ch, Any());
        }
        for (int in = 0; in < 24; ++in) berkut->setInput(in, Coin());
        // The low byte of holding register 1 carries nothing the driver reads.
        berkut->set(sim::Table::HoldingRegisters, 1,
                    static_cast<uint16_t>((*berkut->get(sim::Table::HoldingRegisters, 1) & 0xFF00) | (Any() & 0xFF)));
        s.Cycle();
        b.Cycle();
        for (int ch = 0; ch < 8; ++ch) {
            EXPECT_EQ(Flag(s.data(ch)), sokol->wireBreak(ch)) << "Обрыв IN" << ch + 1;
            EXPECT_EQ(Word(s.data(8 + ch)), sokol->channel(ch)) << "IN" << ch + 1;
            EXPECT_EQ(Flag(b.data(ch)), berkut->wireBreak(ch)) << "Обрыв IN" << ch;
            EXPECT_EQ(Word(b.data(8 + ch)), berkut->channel(ch)) << "IN" << ch;
            EXPECT_EQ(Word(b.data(16 + ch)), berkut->counter(ch)) << "Cnt DI " << ch;
        }
        for (int in = 0; in < 24; ++in) EXPECT_EQ(Flag(b.data(24 + in)), berkut->input(in)) << "DI " << in;
        ExpectAllFresh(s, 0, 16);
        ExpectAllFresh(b, 0, 48);
    }
}

TEST_F(SimLine, OrlanCountsAndFrequency) {
    auto orlan = bus.add<sim::Orlan>(7);
    ASSERT_TRUE(orlan);
    auto line = Connect(7);
    Device o(Plugin::Load("orlan_drv"), line->link());
    struct Case {
        uint32_t time;
        uint16_t edges;
        double frequency;  // 14 745 600 * (edges ? edges + 1 : 0) / time, integer quotient
    };
    const Case cases[] = {
        {14745600, 1, 2.0},         {65536, 3, 900.0},      {1, 0, 0.0}, {0xFFFFFFFFu, 65535, 225.0},
        {7, 65535, 138052520228.0}, {0, 9, 138052520228.0},  // no time count: the frequency stays
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.time) + " / " + std::to_string(c.edges));
        orlan->setTimeCount(c.time);
        orlan->setEdgeCount(c.edges);
        o.Cycle();
        EXPECT_EQ(Word(o.data(0)), orlan->timeCount() >> 16);
        EXPECT_EQ(Word(o.data(1)), orlan->timeCount() & 0xFFFF);
        EXPECT_EQ(Word(o.data(2)), orlan->edgeCount());
        EXPECT_EQ(o.data(3).Value.vt, VT_R4);
        EXPECT_FLOAT_EQ(o.data(3).Value.fltVal, static_cast<float>(c.frequency));
        ExpectAllFresh(o, 0, 4);
    }
}

TEST_F(SimLine, KedrInputsAndCounters) {
    auto kedr = bus.add<sim::Kedr>(0xC0);
    ASSERT_TRUE(kedr);
    auto line = Connect(0xC0);
    Device k(Plugin::Load("kedr_drv"), line->link());
    for (int round = 0; round < 5; ++round) {
        for (int in = 0; in < 16; ++in) {
            kedr->setInput(in, Coin());
            kedr->setCounter(in, Any());
        }
        k.Cycle();
        for (int in = 0; in < 16; ++in) {
            EXPECT_EQ(Flag(k.data(in)), kedr->input(in)) << "DI " << in;
            EXPECT_EQ(Word(k.data(16 + in)), kedr->counter(in)) << "Cnt DI " << in;
        }
        ExpectAllFresh(k, 0, 32);
    }
}

TEST_F(SimLine, PihtaOutputsReadAndWritten) {
    auto pihta = bus.add<sim::Pihta>(9);
    ASSERT_TRUE(pihta);
    auto line = Connect(9);
    Device p(Plugin::Load("pihta_drv"), line->link());
    auto expectImage = [&](uint32_t image) {
        for (int n = 0; n < 32; ++n) EXPECT_EQ(Flag(p.data(n)), ((image >> n) & 1u) != 0) << "DO " << n;
    };

    pihta->setOutputs(0x80010001u);
    p.Cycle();
    expectImage(0x80010001u);
    ExpectAllFresh(p, 0, 32);

    // Client writes: DO 17 on, DO 0 off, DO 31 on (already on).
    auto write = [&](int n, int16_t word) {
        p.data(n).WriteValue = VARIANT{};
        p.data(n).WriteValue.vt = VT_BOOL;
        p.data(n).WriteValue.boolVal = word;
        p.data(n).WriteReq = DRV_WRITE_REQUESTED;
    };
    write(17, -1);
    write(0, 0);
    write(31, 1);
    const uint64_t writesBefore = pihta->writeCount();
    p.Cycle();  // reads, takes the writes over and shows them
    EXPECT_EQ(pihta->outputs(), 0x80010001u) << "nothing written yet";
    expectImage(0x80030000u);
    // Set from outside before the next cycle: the write carries it, as it
    // applies the changes to the image read just before.
    pihta->setOutput(5, true);
    p.Cycle();  // reads, then writes
    EXPECT_EQ(pihta->writeCount(), writesBefore + 1) << "one request for all three";
    EXPECT_EQ(pihta->outputs(), 0x80030020u);
    expectImage(0x80030020u);

    // Set from outside while the driver runs: the next read shows it.
    pihta->setOutput(6, true);
    p.Cycle();
    expectImage(0x80030060u);
    ExpectAllFresh(p, 0, 32);
}

TEST_F(SimLine, PihtaWriteWaitsForTheModuleWhileTheReadsGoOn) {
    auto pihta = bus.add<sim::Pihta>(9);
    ASSERT_TRUE(pihta);
    auto line = Connect(9);
    Device p(Plugin::Load("pihta_drv"), line->link());
    p.Cycle();
    p.data(3).WriteValue.vt = VT_BOOL;
    p.data(3).WriteValue.boolVal = 1;
    p.data(3).WriteReq = DRV_WRITE_REQUESTED;
    p.Cycle();
    // The module goes deaf for two requests: two cycles of failed reads,
    // no write without a read.
    sim::Faults deaf;
    deaf.silent = true;
    deaf.count = 2;
    ASSERT_TRUE(pihta->setFaults(deaf));
    const uint64_t heard = pihta->requestCount();
    line->ClearRecord();
    p.Cycle();
    p.Cycle();
    ExpectAllFresh(p, 0, 32, 0);
    EXPECT_EQ(pihta->outputs(), 0u);
    p.Cycle();
    EXPECT_EQ(pihta->outputs(), 0x8u);
    ExpectAllFresh(p, 0, 32);
    std::string functions;
    for (const auto &s : line->Sent()) functions += std::to_string(s.bytes[1]) + " ";
    EXPECT_EQ(functions, "3 3 3 16 ") << "a read every cycle, the write after the good one";
    EXPECT_EQ(pihta->requestCount(), heard + 4);
}

TEST_F(SimLine, VegaWordsAndInputs) {
    auto vega = bus.add<sim::Vega>(0xDB);
    ASSERT_TRUE(vega);
    auto line = Connect(0xDB);
    Device v(Plugin::Load("vega_drv"), line->link());
    const uint16_t edges[] = {0, 1, 1000, 0xFFFF, 32000, 31999, 0x7FFF, 0x8000, 0xC0C0, 0xDBDB};
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // Positions 2 and 3 of the reply: 0, or the echo of address and command.
        vega->setEcho(round % 2 == 1);
        for (int k = 0; k < 48; ++k) vega->setWord(k, round == 0 && k < 10 ? edges[k] : Any());
        for (int in = 0; in < 16; ++in) vega->setPowerInput(in, Coin());
        for (int in = 0; in < 8; ++in) vega->setTtlInput(in, Coin());
        v.Cycle();
        for (int k = 0; k < 48; ++k) {
            const uint16_t w = vega->word(k);
            const int16_t s = static_cast<int16_t>(w);
            const double scaled = s < 32000 ? s * 0.000916 : s * 32000.0;
            EXPECT_EQ(v.data(k).Value.vt, VT_R8);
            EXPECT_DOUBLE_EQ(v.data(k).Value.dblVal, scaled) << "Физ. велич. IN" << k + 1 << " word " << w;
            EXPECT_EQ(Word(v.data(48 + k)), w) << "Код АЦП IN" << k + 1;
        }
        for (int in = 0; in < 8; ++in) EXPECT_EQ(Flag(v.data(96 + in)), vega->ttlInput(in)) << "TTL DI" << in + 1;
        for (int in = 0; in < 16; ++in) EXPECT_EQ(Flag(v.data(104 + in)), vega->powerInput(in)) << "+24V DI" << in + 1;
        ExpectAllFresh(v, 0, 120);
    }
}

TEST_F(SimLine, AllModelsOnOneLineAndTheFaultsEachCosts) {
    auto sokol = bus.add<sim::Sokol>(1);
    auto berkut = bus.add<sim::Berkut>(2);
    auto kedr = bus.add<sim::Kedr>(3);
    auto vega = bus.add<sim::Vega>(4);
    ASSERT_TRUE(sokol && berkut && kedr && vega);
    auto l1 = Connect(1), l2 = Connect(2), l3 = Connect(3), l4 = Connect(4);
    Device s(Plugin::Load("sokol_drv"), l1->link());
    Device b(Plugin::Load("berkut_drv"), l2->link());
    Device k(Plugin::Load("kedr_drv"), l3->link());
    Device v(Plugin::Load("vega_drv"), l4->link());
    sokol->setChannel(0, 111);
    berkut->setChannel(0, 222);
    kedr->setCounter(0, 333);
    vega->setWord(0, 444);
    for (Device *d : {&s, &b, &k, &v}) d->Cycle();
    EXPECT_EQ(Word(s.data(8)), 111u);
    EXPECT_EQ(Word(b.data(8)), 222u);
    EXPECT_EQ(Word(k.data(16)), 333u);
    EXPECT_EQ(Word(v.data(48)), 444u);

    // Berkut refuses its first request of the cycle (the wire breaks) with an
    // exception; Kedr damages the CRC of its first (the counters); Sokol is
    // silent; Vega's reply has a bad CRC.
    sim::Faults once;
    once.count = 1;
    sim::Faults exception = once;
    exception.exception = sim::kDeviceFailure;
    sim::Faults badCrc = once;
    badCrc.bad_crc = true;
    sim::Faults silent = once;
    silent.silent = true;
    silent.count = 2;
    ASSERT_TRUE(berkut->setFaults(exception));
    ASSERT_TRUE(kedr->setFaults(badCrc));
    ASSERT_TRUE(sokol->setFaults(silent));
    ASSERT_TRUE(vega->setFaults(badCrc));
    sokol->setChannel(0, 1111);
    berkut->setChannel(0, 2222);
    kedr->setCounter(0, 3333);
    kedr->setInput(15, true);
    vega->setWord(0, 4444);
    for (Device *d : {&s, &b, &k, &v}) d->Cycle();
    ExpectAllFresh(s, 0, 16, 0);
    EXPECT_EQ(Word(s.data(8)), 111u) << "values kept";
    ExpectAllFresh(b, 0, 8, 0);
    ExpectAllFresh(b, 8, 48, 1);
    EXPECT_EQ(Word(b.data(8)), 2222u);
    ExpectAllFresh(k, 16, 32, 0);
    EXPECT_EQ(Word(k.data(16)), 333u);
    ExpectAllFresh(k, 0, 16, 1);
    EXPECT_TRUE(Flag(k.data(15)));
    ExpectAllFresh(v, 0, 120, 0);
    EXPECT_EQ(Word(v.data(48)), 444u);

    // The faults have run out: the next cycle is whole again.
    for (Device *d : {&s, &b, &k, &v}) d->Cycle();
    ExpectAllFresh(s, 0, 16);
    ExpectAllFresh(b, 0, 48);
    ExpectAllFresh(k, 0, 32);
    ExpectAllFresh(v, 0, 120);
    EXPECT_EQ(Word(s.data(8)), 1111u);
    EXPECT_EQ(Word(k.data(16)), 3333u);
    EXPECT_EQ(Word(v.data(48)), 4444u);
}

}  // namespace
