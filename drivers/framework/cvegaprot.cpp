#include "cvegaprot.h"

#include <array>
#include <cstdio>
#include <cstring>

#include "drv_link.h"
#include "drv_message.h"

namespace {

// CRC-8/MAXIM-DOW: polynomial 0x31 processed reflected (0x8C), initial 0,
// no final XOR. Entry b is the CRC register after shifting byte b through.
constexpr std::array<uint8_t, 256> MakeCrc8Table()
{
    std::array<uint8_t, 256> table{};
    for (int b = 0; b < 256; ++b) {
        uint8_t crc = static_cast<uint8_t>(b);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1u) ? static_cast<uint8_t>((crc >> 1) ^ 0x8C) : static_cast<uint8_t>(crc >> 1);
        table[static_cast<std::size_t>(b)] = crc;
    }
    return table;
}

constexpr std::array<uint8_t, 256> kCrc8Table = MakeCrc8Table();

// The last position a closing delimiter may hold.
constexpr int kLastEndPos = 238;

} // namespace

uint8_t CVegaProt::CRC8(const uint8_t *buffer, uint8_t from, uint8_t to)
{
    uint8_t crc = 0;
    for (unsigned i = from; i < to; ++i)
        crc = kCrc8Table[crc ^ buffer[i]];
    return crc;
}

uint8_t CVegaProt::Escape(const uint8_t *source, uint8_t *destination, uint8_t n)
{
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
    return static_cast<uint8_t>(out + 2);
}

int CVegaProt::FrameLength(const uint8_t *buffer)
{
    if (buffer[0] != kEnd || buffer[1] != 0x00)
        return -1;
    for (int pos = 2; pos <= kLastEndPos; ++pos) {
        if (buffer[pos] == kEnd)
            return pos + 1;
    }
    return -2;
}

void CVegaProt::Unescape(const uint8_t *source, uint8_t *destination, int n)
{
    std::memset(destination, 0, kFrameArea);
    if (n > kFrameArea)
        n = kFrameArea;
    int out = 0;
    for (int i = 0; i < n; ++i) {
        const uint8_t b = source[i];
        if (b == kEsc && i + 1 < n && source[i + 1] == kEscEnd) {
            destination[out++] = kEnd;
            ++i;
        } else if (b == kEsc && i + 1 < n && source[i + 1] == kEscEsc) {
            destination[out++] = kEsc;
            ++i;
        } else {
            destination[out++] = b;
        }
    }
}

std::string CVegaProt::SendFailureText(uint16_t status)
{
    char code[8];
    std::snprintf(code, sizeof code, "%04X", static_cast<unsigned>(status));
    return std::string("Ошибка запроса к устройству: ") + code;
}

uint8_t CVegaProt::BuildRequest(sCOM_Link_dll *link)
{
    TxBuf[2] = drv::BusAddress(link);
    TxBuf[5] = CRC8(TxBuf, 2, 5);
    uint8_t body[4];
    std::memcpy(body, TxBuf + 2, sizeof body);
    const uint8_t end = Escape(body, TxBuf + 2, sizeof body);
    TxBuf[end] = kEnd;
    return static_cast<uint8_t>(end + 1);
}

bool CVegaProt::Request(sCOM_Link_dll *link, uint8_t /*n*/, uint8_t r)
{
    const uint8_t m = BuildRequest(link);
    const uint16_t sent = drv::CallSend(link, TxBuf, m, r);
    if (sent != 0)
        drv::ShowOperatorMessage(SendFailureText(sent));

    std::memset(RxBuf, 0, 256);
    drv::CallReceipt(link, RxBuf, r);

    const int k = FrameLength(RxBuf);
    if (k < 0)
        return false;
    Unescape(RxBuf, FrameBuf, k);
    return CRC8(FrameBuf, 2, kReplyCrcPos) == FrameBuf[kReplyCrcPos];
}
