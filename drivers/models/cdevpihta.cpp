#include "cdevpihta.h"

#include <string>

void CDevPihta::Init(sCOM_Link_dll *link) {
    Attach(link, kTagCount);
    const FILETIME created = GetTimeStamp();
    for (int i = 0; i < kTagCount; ++i) BuildTag(i, "DO " + std::to_string(i), DRV_ACCESS_READ_WRITE, VT_BOOL, created);
}

void CDevPihta::Poll() {
    if (SkipDecode) {
        // Write the armed image. On success ReadBlock clears SkipDecode and
        // decodes nothing; on failure it stays set and the write is made
        // again next cycle.
        ReadBlock(WriteFrame.data(), kWriteLength, kReplyWrite, 0, kTagCount, kOutputs);
    } else {
        ReadBlock(kReqOutputs.data(), 8, kReplyOutputs, 0, kTagCount, kOutputs);
    }
}

void CDevPihta::DecodeValue(int, int, int kind, int index) {
    if (kind != kOutputs) return;
    if (index == 0) {
        // Register 97 holds outputs 0 .. 15, register 98 outputs 16 .. 31.
        OutMask = static_cast<uint32_t>(ReplyRegister(0)) | (static_cast<uint32_t>(ReplyRegister(1)) << 16);
        WritePending = false;
    }
    const uint32_t bit = 1u << index;
    SetBool(index, (OutMask & bit) != 0);

    sTag &tag = TagAt(index);
    if (tag.WriteState == kWritePending) {
        // Any nonzero 16-bit word sets the output, the Automation -1 included.
        if (tag.WriteValue.uiVal != 0)
            OutMask |= bit;
        else
            OutMask &= ~bit;
        WritePending = true;
        SetBool(index, (OutMask & bit) != 0);
        tag.WriteState = kWriteIdle;
    }

    if (index == kTagCount - 1 && WritePending) {
        WriteFrame[7] = static_cast<uint8_t>(OutMask >> 8);
        WriteFrame[8] = static_cast<uint8_t>(OutMask);
        WriteFrame[9] = static_cast<uint8_t>(OutMask >> 24);
        WriteFrame[10] = static_cast<uint8_t>(OutMask >> 16);
        SkipDecode = true;
    }
}
