// Pihta: module with 32 discrete outputs, the one model that writes to its
// instrument. A client's write is a read-modify-write of the two output
// registers: the image read in one cycle, with every pending change
// applied, goes out whole in the next cycle, and is repeated each cycle
// until the module accepts it; no read is made meanwhile.
#pragma once

#include <array>

#include "cmbdevice.h"

class CDevPihta : public CMBDevice {
public:
    static constexpr int kTagCount = 32;

    void Init(sCOM_Link_dll *link) override;  // [ui]
    void Poll() override;                     // [poll]

protected:
    enum Kind { kOutputs = 2 };

    // P-R: holding registers 97 and 98, the output image -> tags 0 .. 31.
    static constexpr auto kReqOutputs = MBReadRequest(3, 0x0061, 2);
    static constexpr uint8_t kReplyOutputs = 9;
    static constexpr uint8_t kWriteLength = 13;
    static constexpr uint8_t kReplyWrite = 8;

    void DecodeValue(int first, int last, int kind, int index) override;  // [poll]

    // The prepared P-W request: address placeholder, 0x10, start 0x0061,
    // quantity 2, byte count 4, registers 97 and 98, CRC placeholders.
    std::array<uint8_t, kWriteLength> WriteFrame{0x00, 0x10, 0x00, 0x61, 0x00, 0x02, 0x04, 0, 0, 0, 0, 0, 0};
    // The output image as last read, with this cycle's writes applied.
    uint32_t OutMask = 0;
    // During one decoding pass: some output was changed by a write.
    bool WritePending = false;
    // SkipDecode (of the base) set: WriteFrame holds an image that must be
    // written before anything is read again.
};
