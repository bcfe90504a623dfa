#include "cdevberkut.h"

#include <string>

void CDevBerkut::Init(sCOM_Link_dll *link) {
    Attach(link, kTagCount);
    const FILETIME created = GetTimeStamp();
    BuildChannelTags(0, created);
    for (int i = 0; i < 8; ++i) BuildTag(16 + i, "Cnt DI " + std::to_string(i), DRV_ACCESS_READ_ONLY, VT_UI2, created);
    for (int i = 0; i < 24; ++i) BuildTag(24 + i, "DI " + std::to_string(i), DRV_ACCESS_READ_ONLY, VT_BOOL, created);
}

void CDevBerkut::Poll() {
    // The wire breaks first, unlike Sokol.
    ReadBlock(kReqWireBreaks.data(), 8, kReplyWireBreaks, 0, 8, kWireBreaks);
    ReadBlock(kReqChannelValues.data(), 8, kReplyChannelValues, 8, 16, kChannelValues);
    ReadBlock(kReqCounters.data(), 8, kReplyCounters, 16, 24, kCounters);
    ReadBlock(kReqDiscreteInputs.data(), 8, kReplyDiscreteInputs, 24, 48, kDiscreteInputs);
}

void CDevBerkut::DecodeValue(int first, int last, int kind, int index) {
    switch (kind) {
    case kCounters: SetUI2(index, ReplyRegister(index - 16)); break;
    case kDiscreteInputs: {
        // Reply bytes 3, 4 are register 0 (high, low), bytes 5, 6 register 1.
        // DI 0 .. 7 are the high byte of register 1, DI 8 .. 23 register 0;
        // the low byte of register 1 is not used.
        const int j = index - 24;
        const int byte = j < 8 ? 5 : (j < 16 ? 4 : 3);
        SetBool(index, (ReplyByte(byte) >> (j % 8)) & 1u);
        break;
    }
    default: CDevSokol::DecodeValue(first, last, kind, index); break;
    }
}
