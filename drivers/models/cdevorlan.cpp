#include "cdevorlan.h"

namespace {
// The instrument's time base: 225 * 65536 counts per second.
constexpr uint64_t kTimeBase = 14745600;
}  // namespace

void CDevOrlan::Init(sCOM_Link_dll *link) {
    Attach(link, kTagCount);
    const FILETIME created = GetTimeStamp();
    BuildTag(kHighTime, "HighTime", DRV_ACCESS_READ_ONLY, VT_UI2, created);
    BuildTag(kLowTime, "LowTime", DRV_ACCESS_READ_ONLY, VT_UI2, created);
    BuildTag(kEdgeCount, "EdgeCount", DRV_ACCESS_READ_ONLY, VT_UI2, created);
    BuildTag(kFrequency, "Frequency", DRV_ACCESS_READ_ONLY, VT_R4, created);
}

void CDevOrlan::Poll() { ReadBlock(kReqCounts.data(), 8, kReplyCounts, 0, kTagCount, kCounts); }

bool CDevOrlan::Frequency(uint16_t highTime, uint16_t lowTime, uint16_t edgeCount, float &frequency) {
    // A nonzero edge count is taken one higher. Kept in 32 bits so that the
    // largest count, 65535, does not wrap to 0.
    uint32_t edges = edgeCount;
    if (edges != 0) edges += 1;
    const uint32_t time = (static_cast<uint32_t>(highTime) << 16) | lowTime;
    if (time == 0) return false;
    // edges * kTimeBase needs up to 40 bits.
    frequency = static_cast<float>(edges * kTimeBase / time);
    return true;
}

void CDevOrlan::DecodeValue(int, int, int kind, int index) {
    if (kind != kCounts) return;
    if (index < kFrequency) {
        SetUI2(index, ReplyRegister(index));
        return;
    }
    // Tags 0 .. 2 already hold this reply's counts (ascending decoding).
    float frequency = 0.0f;
    if (Frequency(static_cast<uint16_t>(Tag(kHighTime).Value.ulVal), static_cast<uint16_t>(Tag(kLowTime).Value.ulVal),
                  static_cast<uint16_t>(Tag(kEdgeCount).Value.ulVal), frequency))
        SetR4(kFrequency, frequency);
}
