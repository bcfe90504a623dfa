// Orlan: reports a 32-bit time count and an edge count; the driver derives
// the frequency from them. Read-only.
#pragma once

#include "cmbdevice.h"

class CDevOrlan : public CMBDevice {
public:
    static constexpr int kTagCount = 4;
    enum TagIndex { kHighTime = 0, kLowTime = 1, kEdgeCount = 2, kFrequency = 3 };

    void Init(sCOM_Link_dll *link) override;  // [ui]
    void Poll() override;                     // [poll]

    // [any] The frequency from the raw counts; false when the time count is
    // 0 and the frequency is to stay as it was.
    static bool Frequency(uint16_t highTime, uint16_t lowTime, uint16_t edgeCount, float &frequency);

protected:
    enum Kind { kCounts = 4 };

    // O-A: input registers 0 .. 2 -> tags 0 .. 3.
    static constexpr auto kReqCounts = MBReadRequest(4, 0x0000, 3);
    static constexpr uint8_t kReplyCounts = 11;

    void DecodeValue(int first, int last, int kind, int index) override;  // [poll]
};
