/*
 * Publishes a Sokol transducer's sixteen read-only tags. Init names them. Each Poll sends two read
 * requests, and DecodeValue decodes their replies tag by tag, the request's kind choosing how.
 */
#include "cdevsokol.h"

#include <string>

void CDevSokol::BuildChannelTags(int firstNumber, FILETIME created) {
    for (int i = 0; i < 8; ++i)
        BuildTag(i, "Обрыв IN" + std::to_string(firstNumber + i), DRV_ACCESS_READ_ONLY, VT_BOOL, created);
    for (int i = 0; i < 8; ++i)
        BuildTag(8 + i, "IN" + std::to_string(firstNumber + i), DRV_ACCESS_READ_ONLY, VT_UI2, created);
}

void CDevSokol::Init(sCOM_Link_dll *link) {
    Attach(link, kTagCount);
    BuildChannelTags(1, GetTimeStamp());
}

void CDevSokol::Poll() {
    // The values first, then the wire breaks.
    ReadBlock(kReqChannelValues.data(), 8, kReplyChannelValues, 8, 16, kChannelValues);
    ReadBlock(kReqWireBreaks.data(), 8, kReplyWireBreaks, 0, 8, kWireBreaks);
}

void CDevSokol::DecodeValue(int, int, int kind, int index) {
    switch (kind) {
    // Tags 8 .. 15 take reply registers 0 .. 7, so tag 10 reads register 2.
    case kChannelValues: SetUI2(index, ReplyRegister(index - 8)); break;
    case kWireBreaks:
        // Bit 0 of the first data byte is input 128.
        SetBool(index, (ReplyByte(3) >> index) & 1u);
        break;
    default: break;
    }
}
