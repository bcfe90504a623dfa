#include "cmbprot.h"

#include <cstdio>
#include <cstring>

#include "drv_link.h"
#include "drv_message.h"
#include "reply_check.h"

uint16_t CMBProt::CRC16(const uint8_t *data, uint8_t length) { return frames::Crc16Modbus(data, length); }

std::string CMBProt::SendFailureText(uint16_t status) {
    char code[8];
    std::snprintf(code, sizeof code, "%04X", static_cast<unsigned>(status));
    return std::string("Ошибка запроса к устройству: ") + code + "\n" +
           "    Если вы используете виртуальный СОМ порт," + "\n" + "то возможно у вас не подключен парный ему порт." +
           "\n";
}

bool CMBProt::Request(sCOM_Link_dll *link, uint8_t n, uint8_t r) {
    TxBuf[0] = drv::BusAddress(link);
    const uint16_t crc = CRC16(TxBuf, static_cast<uint8_t>(n - 2));
    TxBuf[static_cast<uint8_t>(n - 2)] = static_cast<uint8_t>(crc & 0xFF);
    TxBuf[static_cast<uint8_t>(n - 1)] = static_cast<uint8_t>(crc >> 8);

    const uint16_t sent = drv::CallSend(link, TxBuf, n, r);
    if (sent != 0) {
        // Logged once per run of failures; the transaction then goes on
        // and fails on the empty buffer.
        Episode.Failed(link, SendFailureText(sent));
    }

    std::memset(RxBuf, 0, 256);
    drv::CallReceipt(link, RxBuf, r);

    // A reply counts only when it answers this request: its CRC, the
    // address and function asked, and the byte count or echo the request
    // implies. A late reply to another device's request, a reply from the
    // wrong instrument or an exception reply fails this request alone.
    // An empty buffer never passes: the CRC of a run of zeros is never zero.
    LastVerdict = frames::CheckModbusReply(TxBuf, n, RxBuf, r);
    if (LastVerdict != frames::Verdict::Good) return false;
    if (sent == 0) Episode.Answered(link);
    return true;
}
