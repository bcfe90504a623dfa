/*
 * Reads a Vega instrument with one fixed request and publishes 120 read-only tags from the reply.
 * Poll copies the request into TxBuf and sends it. A failed exchange marks every tag stale. A good
 * one lets Decode stamp all tags with one time and read words and bit bytes from FrameBuf at fixed
 * offsets.
 */
#include "cdevvega.h"

#include <cstring>
#include <string>

namespace {

// Positions in the unescaped reply.
constexpr int kFirstWord = 9;   // words 0 .. 47, low byte first
constexpr int kDi24Low = 105;   // +24V DI1 .. DI8, bit 0 first
constexpr int kDi24High = 106;  // +24V DI9 .. DI16
constexpr int kDiTtl = 107;     // TTL DI1 .. DI8

constexpr uint8_t kRequestTemplate[7] = {0xC0, 0x00, 0xAA, 0x50, 0x00, 0xCC, 0xC0};

}  // namespace

void CDevVega::Init(sCOM_Link_dll *link) {
    Attach(link, kTagCount);
    const FILETIME created = GetTimeStamp();
    for (int i = 0; i < 48; ++i)
        BuildTag(i, "Физ. велич. IN" + std::to_string(i + 1), DRV_ACCESS_READ_ONLY, VT_R8, created);
    for (int i = 0; i < 48; ++i)
        BuildTag(48 + i, "Код АЦП IN" + std::to_string(i + 1), DRV_ACCESS_READ_ONLY, VT_UI2, created);
    for (int i = 0; i < 8; ++i)
        BuildTag(96 + i, "TTL DI" + std::to_string(i + 1), DRV_ACCESS_READ_ONLY, VT_BOOL, created);
    for (int i = 0; i < 16; ++i)
        BuildTag(104 + i, "+24V DI" + std::to_string(i + 1), DRV_ACCESS_READ_ONLY, VT_BOOL, created);
}

double CDevVega::Scale(uint16_t word) {
    const int16_t w = static_cast<int16_t>(word);
    // A word read as signed 16-bit below 32000, negatives included, is scaled by 0.000916, so 1000
    // gives 0.916; words from 32000 to 32767 are multiplied by 32000.
    return w < 32000 ? w * 0.000916 : w * 32000.0;
}

void CDevVega::Poll() {
    std::memcpy(TxBuf, kRequestTemplate, sizeof kRequestTemplate);
    if (!Request(pLink, sizeof kRequestTemplate, kFrameArea)) {
        MarkStale(0, kTagCount);
        return;
    }
    Decode(GetTimeStamp());
}

void CDevVega::Decode(FILETIME t) {
    for (int i = 0; i < kTagCount; ++i) {
        MarkFresh(i, t);
        if (i < 96) {
            // Tags 0 .. 47 and 48 .. 95 share word k = i % 48, so tags 2 and 50 both read bytes 13
            // and 14.
            const int k = i % 48;
            const uint16_t word =
                static_cast<uint16_t>(FrameBuf[kFirstWord + 2 * k] | (FrameBuf[kFirstWord + 2 * k + 1] << 8));
            if (i < 48)
                SetR8(i, Scale(word));
            else
                SetUI2(i, word);
        } else if (i < 104) {
            SetBool(i, (FrameBuf[kDiTtl] >> (i - 96)) & 1u);
        } else if (i < 112) {
            SetBool(i, (FrameBuf[kDi24Low] >> (i - 104)) & 1u);
        } else {
            SetBool(i, (FrameBuf[kDi24High] >> (i - 112)) & 1u);
        }
    }
}
