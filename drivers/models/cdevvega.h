// Vega instrument: 48 measuring inputs and 24 discrete inputs, all returned
// by one request of the Vega protocol. Each measuring input is published
// twice, scaled and as the raw converter code. Read-only; no write is ever
// taken over.
#pragma once

#include "cdevice.h"
#include "cvegaprot.h"

class CDevVega : public CDevice, protected CVegaProt {
public:
    static constexpr int kTagCount = 120;

    void Init(sCOM_Link_dll *link) override;  // [ui]
    void Poll() override;                     // [poll]

    // [any] The physical value of a measuring input's word.
    static double Scale(uint16_t word);

protected:
    bool TakesWrites() const override { return false; }
    // [poll] Stores every tag from the reply in FrameBuf, stamped `t`.
    void Decode(FILETIME t);
};
