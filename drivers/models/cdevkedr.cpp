#include "cdevkedr.h"

#include <string>

void CDevKedr::Init(sCOM_Link_dll *link) {
    Attach(link, kTagCount);
    const FILETIME created = GetTimeStamp();
    // The counters are built first; the host sees the inputs at 0 .. 15.
    for (int i = 0; i < 16; ++i) BuildTag(16 + i, "Cnt DI " + std::to_string(i), DRV_ACCESS_READ_ONLY, VT_UI2, created);
    for (int i = 0; i < 16; ++i) BuildTag(i, "DI " + std::to_string(i), DRV_ACCESS_READ_ONLY, VT_BOOL, created);
}

void CDevKedr::Poll() {
    ReadBlock(kReqCounters.data(), 8, kReplyCounters, 16, 32, kCounters);
    ReadBlock(kReqInputs.data(), 8, kReplyInputs, 0, 16, kInputs);
}

void CDevKedr::DecodeValue(int, int, int kind, int index) {
    switch (kind) {
    case kCounters: SetUI2(index, ReplyRegister(index - 16)); break;
    case kInputs:
        // Bit `index` of register 51: bits 0 .. 7 in the low byte (reply
        // byte 4), bits 8 .. 15 in the high byte (reply byte 3).
        SetBool(index, (ReplyByte(index < 8 ? 4 : 3) >> (index % 8)) & 1u);
        break;
    default: break;
    }
}
