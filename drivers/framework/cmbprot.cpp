#include "cmbprot.h"

#include <cstdio>
#include <cstring>

#include "drv_link.h"
#include "drv_message.h"

uint16_t CMBProt::CRC16(const uint8_t *data, uint8_t length)
{
    uint16_t crc = 0xFFFF;
    for (unsigned i = 0; i < length; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit) {
            const bool out = (crc & 1u) != 0;
            crc >>= 1;
            if (out)
                crc ^= 0xA001;
        }
    }
    return crc;
}

std::string CMBProt::SendFailureText(uint16_t status)
{
    char code[8];
    std::snprintf(code, sizeof code, "%04X", static_cast<unsigned>(status));
    return std::string("Ошибка запроса к устройству: ") + code + "\n" +
           "    Если вы используете виртуальный СОМ порт," + "\n" +
           "то возможно у вас не подключен парный ему порт." + "\n";
}

bool CMBProt::Request(sCOM_Link_dll *link, uint8_t n, uint8_t r)
{
    TxBuf[0] = drv::BusAddress(link);
    const uint16_t crc = CRC16(TxBuf, static_cast<uint8_t>(n - 2));
    TxBuf[static_cast<uint8_t>(n - 2)] = static_cast<uint8_t>(crc & 0xFF);
    TxBuf[static_cast<uint8_t>(n - 1)] = static_cast<uint8_t>(crc >> 8);

    const uint16_t sent = drv::CallSend(link, TxBuf, n, r);
    if (sent != 0) {
        // Blocks this polling thread until the operator closes the message;
        // the transaction then goes on and fails on the empty buffer.
        drv::ShowOperatorMessage(SendFailureText(sent));
    }

    std::memset(RxBuf, 0, 256);
    drv::CallReceipt(link, RxBuf, r);

    // An empty buffer never passes: the CRC of a run of zeros is never zero.
    const uint8_t lo = static_cast<uint8_t>(r - 2);
    const uint8_t hi = static_cast<uint8_t>(r - 1);
    const uint16_t received = static_cast<uint16_t>(RxBuf[lo] | (RxBuf[hi] << 8));
    if (received != CRC16(RxBuf, static_cast<uint8_t>(r - 2)))
        return false;
    // Exception reply: the request's function code with bit 7 set. The
    // address, function and byte count are otherwise not compared.
    if ((RxBuf[1] & 0x80) != 0)
        return false;
    return true;
}
