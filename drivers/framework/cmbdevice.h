// The device base of the Modbus models: a CDevice that talks Modbus RTU and
// runs one request against a range of tags (ReadBlock), handing each tag of
// a good reply to the model's decoder.
#pragma once

#include <array>
#include <cstdint>

#include "cdevice.h"
#include "cmbprot.h"

// A read request (functions 2, 3 and 4) of 8 bytes, with placeholders for
// the address (byte 0) and the CRC (bytes 6 and 7).
constexpr std::array<uint8_t, 8> MBReadRequest(uint8_t function, uint16_t start, uint16_t quantity) {
    return {0,
            function,
            static_cast<uint8_t>(start >> 8),
            static_cast<uint8_t>(start & 0xFF),
            static_cast<uint8_t>(quantity >> 8),
            static_cast<uint8_t>(quantity & 0xFF),
            0,
            0};
}

class CMBDevice : public CDevice, protected CMBProt {
protected:
    // [poll] Stores into tag `index` the value the reply in RxBuf carries for
    // it; first, last and kind are those of the ReadBlock call.
    virtual void DecodeValue(int first, int last, int kind, int index) = 0;

    // [poll] One request carrying the tags [first, last). `request` holds the
    // frame without address and CRC (placeholders), n is the frame length
    // with CRC, r the expected reply length. On failure the range loses its
    // quality and keeps values and time stamps; on success every tag of the
    // range is stamped and decoded in ascending order. Returns success.
    bool ReadBlock(const uint8_t *request, uint8_t n, uint8_t r, int first, int last, int kind);

    // [poll] Bytes of the reply; register k of a read reply is big-endian at 3 + 2k.
    uint8_t ReplyByte(int k) const { return RxBuf[k]; }
    uint16_t ReplyRegister(int k) const { return static_cast<uint16_t>((RxBuf[3 + 2 * k] << 8) | RxBuf[4 + 2 * k]); }
};
