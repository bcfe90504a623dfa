// Modbus RTU master side of a driver: frames a prepared request with the
// bus address and CRC, sends it through the host's callbacks and judges the
// reply by its CRC, its address, function and length against the request.
// Knows nothing of tags or registers.
#pragma once

#include <cstdint>
#include <string>

#include "drv_contract.h"
#include "failure_episode.h"
#include "reply_check.h"

class CMBProt {
public:
    // [any] CRC-16/MODBUS (reflected 0xA001, initial 0xFFFF, no final XOR)
    // over `length` bytes. The low byte goes on the line first.
    static uint16_t CRC16(const uint8_t *data, uint8_t length);

    // [any] The operator's message for a send callback that returned `status`.
    static std::string SendFailureText(uint16_t status);

    // [poll] One request/reply transaction. TxBuf holds the request from the
    // function code (byte 1) up to byte n - 3; the address and the CRC are
    // filled in here. True when RxBuf holds a reply of r bytes with a good
    // CRC from the address asked, to the function asked, with the byte
    // count (reads) or echo (writes) the request implies. One attempt, no
    // retry. LastVerdict tells a failure apart: an Exception leaves the
    // exception code in RxBuf[2].
    bool Request(sCOM_Link_dll *link, uint8_t n, uint8_t r);

protected:
    uint8_t TxBuf[1024] = {};
    uint8_t RxBuf[1024] = {};     // only the first 256 bytes are cleared or used
    drv::FailureEpisode Episode;  // this device's run of failed sends
    // What the last Request brought back.
    frames::Verdict LastVerdict = frames::Verdict::NoReply;
};
