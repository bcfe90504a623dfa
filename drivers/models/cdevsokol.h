// Sokol: eight-channel measuring transducer with a wire-break flag per
// channel. Read-only; channels numbered from 1 in the tag names.
#pragma once

#include "cmbdevice.h"

class CDevSokol : public CMBDevice {
public:
    static constexpr int kTagCount = 16;

    void Init(sCOM_Link_dll *link) override;  // [ui]
    void Poll() override;                     // [poll]

protected:
    // Decoding kinds of the requests below.
    enum Kind { kChannelValues = 0, kWireBreaks = 1 };

    // S-A: discrete inputs 128 .. 135, the wire-break flags -> tags 0 .. 7.
    static constexpr auto kReqWireBreaks = MBReadRequest(2, 0x0080, 8);
    static constexpr uint8_t kReplyWireBreaks = 6;
    // S-B: input registers 0 .. 7, the measured values -> tags 8 .. 15.
    static constexpr auto kReqChannelValues = MBReadRequest(4, 0x0000, 8);
    static constexpr uint8_t kReplyChannelValues = 21;

    void DecodeValue(int first, int last, int kind, int index) override;  // [poll]
    // [ui] Tags 0 .. 15: "Обрыв IN<n>" and "IN<n>", n counted from `firstNumber`.
    void BuildChannelTags(int firstNumber, FILETIME created);
};
