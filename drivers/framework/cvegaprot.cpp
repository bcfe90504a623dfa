/*
 * Frames and checks Vega transactions. BuildRequest completes the template in TxBuf with the
 * address and CRC, stuffs its four body bytes and closes the frame. Request sends that frame,
 * reads r bytes into RxBuf, and accepts the reply only if CheckVegaReply finds a framed reply with
 * a good CRC and unescapes it into FrameBuf.
 */
#include "cvegaprot.h"

#include <cstdio>
#include <cstring>

#include "drv_link.h"
#include "drv_message.h"
#include "reply_check.h"

uint8_t CVegaProt::CRC8(const uint8_t *buffer, uint8_t from, uint8_t to) {
    // An empty or reversed range yields 0 without reading the buffer.
    return to > from ? frames::Crc8Maxim(buffer + from, static_cast<size_t>(to - from)) : 0;
}

uint8_t CVegaProt::Escape(const uint8_t *source, uint8_t *destination, uint8_t n) {
    unsigned out = 0;
    for (unsigned i = 0; i < n; ++i) {
        const uint8_t b = source[i];
        if (b == kEnd) {
            destination[out++] = kEsc;
            destination[out++] = kEscEnd;
        } else if (b == kEsc) {
            destination[out++] = kEsc;
            destination[out++] = kEscEsc;
        } else {
            destination[out++] = b;
        }
    }
    // The 2 counts the C0 00 header; four body bytes with one 0xC0 among them stuff to five, so
    // this returns 7.
    return static_cast<uint8_t>(out + 2);
}

int CVegaProt::FrameLength(const uint8_t *buffer) { return frames::VegaFrameLength(buffer); }

void CVegaProt::Unescape(const uint8_t *source, uint8_t *destination, int n) {
    frames::VegaUnescape(source, destination, n);
}

std::string CVegaProt::SendFailureText(uint16_t status) {
    char code[8];
    std::snprintf(code, sizeof code, "%04X", static_cast<unsigned>(status));
    return std::string("Ошибка запроса к устройству: ") + code;
}

uint8_t CVegaProt::BuildRequest(sCOM_Link_dll *link) {
    TxBuf[2] = drv::BusAddress(link);
    // The CRC covers address, command and the 00 byte before stuffing, so it is computed over the
    // unstuffed bytes.
    TxBuf[5] = CRC8(TxBuf, 2, 5);
    uint8_t body[4];
    // The body is copied out first because Escape writes back over the same bytes and may lengthen
    // them. With no escapes, end is 6 and the frame is 7 bytes; an address of 0xC0 makes it 8.
    std::memcpy(body, TxBuf + 2, sizeof body);
    const uint8_t end = Escape(body, TxBuf + 2, sizeof body);
    TxBuf[end] = kEnd;
    return static_cast<uint8_t>(end + 1);
}

bool CVegaProt::Request(sCOM_Link_dll *link, uint8_t /*n*/, uint8_t r) {
    const uint8_t m = BuildRequest(link);
    const uint16_t sent = drv::CallSend(link, TxBuf, m, r);
    if (sent != 0) Episode.Failed(link, SendFailureText(sent));

    std::memset(RxBuf, 0, 256);
    drv::CallReceipt(link, RxBuf, r);

    // A framed reply with a good CRC. The protocol puts no address in the
    // reply, so none is compared.
    if (frames::CheckVegaReply(RxBuf, FrameBuf) != frames::Verdict::Good) return false;
    if (sent == 0) Episode.Answered(link);
    return true;
}
