// Kedr: module with 16 discrete inputs, each with a pulse counter. Read-only.
#pragma once

#include "cmbdevice.h"

class CDevKedr : public CMBDevice {
public:
    static constexpr int kTagCount = 32;

    void Init(sCOM_Link_dll *link) override;  // [ui]
    void Poll() override;                     // [poll]

protected:
    enum Kind { kInputs = 2, kCounters = 3 };

    // K-C: input registers 64 .. 79, the counters -> tags 16 .. 31.
    static constexpr auto kReqCounters = MBReadRequest(4, 0x0040, 16);
    static constexpr uint8_t kReplyCounters = 37;
    // K-D: holding register 51, the input states -> tags 0 .. 15.
    static constexpr auto kReqInputs = MBReadRequest(3, 0x0033, 1);
    static constexpr uint8_t kReplyInputs = 7;

    void DecodeValue(int first, int last, int kind, int index) override;  // [poll]
};
