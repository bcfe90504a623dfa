// One line with every model on it, holding the values the golden frames of
// the tables were computed for.
#pragma once

#include <memory>

#include "sim/bus.h"

struct LineWithEveryModel {
    sim::Bus bus;
    std::shared_ptr<sim::Sokol> sokol = bus.add<sim::Sokol>(1);
    std::shared_ptr<sim::Berkut> berkut = bus.add<sim::Berkut>(2);
    std::shared_ptr<sim::Orlan> orlan = bus.add<sim::Orlan>(3);
    std::shared_ptr<sim::Kedr> kedr = bus.add<sim::Kedr>(4);
    std::shared_ptr<sim::Pihta> pihta = bus.add<sim::Pihta>(5);
    std::shared_ptr<sim::Vega> vega = bus.add<sim::Vega>(6);
    std::shared_ptr<sim::Orlan> orlan_c0 = bus.add<sim::Orlan>(0xC0);

    LineWithEveryModel() {
        for (int n = 0; n < 8; ++n) sokol->setChannel(n, static_cast<uint16_t>(100 * (n + 1)));
        sokol->setWireBreak(0, true);
        sokol->setWireBreak(2, true);
        berkut->set(sim::Table::HoldingRegisters, 0, 0x1234);
        berkut->set(sim::Table::HoldingRegisters, 1, 0x5678);
        for (int n = 0; n < 8; ++n) berkut->setCounter(n, static_cast<uint16_t>(0x0100 + n));
        orlan->setTimeCount(0x00E10000);
        orlan->setEdgeCount(1);
        orlan_c0->setEdgeCount(7);
        kedr->set(sim::Table::HoldingRegisters, 51, 0x8001);
        for (int n = 0; n < 16; ++n) kedr->setCounter(n, static_cast<uint16_t>(1000 + n));
        pihta->setOutputs(0x00000001);
        vega->setByte(4, 0x5A);
        vega->setWord(0, 1000);
        vega->setWord(1, 0xFFFF);
        vega->setWord(2, 32000);
        vega->setWord(3, 0xDBC0);  // both special bytes, escaped in the reply
        vega->setByte(105, 0x03);
        vega->setByte(106, 0x01);
        vega->setByte(107, 0x81);
    }
};

// The reply of the Vega at address 6 above: positions 2 and 3 hold 0.
inline constexpr const char *kVegaReplyAt6 =
    "C0 00 00 00 5A 00 00 00 00 E8 03 FF FF 00 7D DB DC DB DD 00 00 00 00 00 00 00 00 00 00 00 00 "
    "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
    "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
    "00 00 00 00 00 00 00 00 00 00 00 00 00 00 03 01 81 00 00 00 00 00 00 00 00 00 00 25 C0";
// The same with the echo on: the address and the command in 2 and 3.
inline constexpr const char *kVegaEchoReplyAt6 =
    "C0 00 06 50 5A 00 00 00 00 E8 03 FF FF 00 7D DB DC DB DD 00 00 00 00 00 00 00 00 00 00 00 00 "
    "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
    "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
    "00 00 00 00 00 00 00 00 00 00 00 00 00 00 03 01 81 00 00 00 00 00 00 00 00 00 00 AD C0";
