// Berkut: the eight channels of Sokol (numbered from 0) plus eight pulse
// counters and 24 discrete inputs. Read-only.
#pragma once

#include "cdevsokol.h"

class CDevBerkut : public CDevSokol {
public:
    static constexpr int kTagCount = 48;

    void Init(sCOM_Link_dll *link) override;  // [ui]
    void Poll() override;                     // [poll]

protected:
    enum Kind { kDiscreteInputs = 2, kCounters = 3 };

    // B-C: input registers 8 .. 15, the counters -> tags 16 .. 23.
    static constexpr auto kReqCounters = MBReadRequest(4, 0x0008, 8);
    static constexpr uint8_t kReplyCounters = 21;
    // B-D: holding registers 0 and 1, the discrete inputs -> tags 24 .. 47.
    static constexpr auto kReqDiscreteInputs = MBReadRequest(3, 0x0000, 2);
    static constexpr uint8_t kReplyDiscreteInputs = 9;

    void DecodeValue(int first, int last, int kind, int index) override;  // [poll]
};
