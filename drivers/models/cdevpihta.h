// Pihta: module with 32 discrete outputs, the one model that writes to its
// instrument. A client's write is a read-modify-write of the two output
// registers: every cycle reads the output image, and when writes are
// pending and the read was good, the image with every pending change
// applied goes out whole right after it, by one Write Multiple Registers
// request. Reads so go on while a write waits, and a write never carries an
// image older than the read just before it.
//
// A write waits until the module accepts it, at most kWriteDeliveryBound
// from its take-over; a newer write of the same output replaces it (the
// older value never goes out) and starts the bound again. A write still
// not delivered at its bound is dropped with a message. A write the module
// refuses (an exception reply) is dropped at once with a message and goes
// out again only when the host asks for it again.
//
// An output shows the value asked for while its write is pending, else the
// module's state: the image last read, or the one it last accepted.
#pragma once

#include <array>
#include <vector>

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
    void WriteTaken(int tag) override;                                    // [poll]

private:
    // [poll] Sets output `i`'s value from its pending write or from OutMask.
    void ShowOutput(int i);
    // [poll] Drops, with one message, the writes past their bound.
    void DropOverdueWrites();
    // [poll] Writes OutMask with the pending writes applied, after a good read.
    void DeliverWrites();

    // The prepared P-W request: address placeholder, 0x10, start 0x0061,
    // quantity 2, byte count 4, registers 97 and 98, CRC placeholders.
    std::array<uint8_t, kWriteLength> WriteFrame{0x00, 0x10, 0x00, 0x61, 0x00, 0x02, 0x04, 0, 0, 0, 0, 0, 0};
    // The module's outputs, bit n for output n: as last read, or as last
    // written and accepted.
    uint32_t OutMask = 0;
};
