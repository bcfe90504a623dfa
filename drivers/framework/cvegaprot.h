// Link layer of the Vega instrument's serial protocol: frames delimited by
// 0xC0, the bytes 0xC0 and 0xDB inside a frame byte-stuffed as in SLIP
// (RFC 1055), content protected by CRC-8/MAXIM-DOW. One request (command
// 0x50) whose fixed-size reply carries every value of the instrument.
#pragma once

#include <cstdint>
#include <string>

#include "drv_contract.h"
#include "failure_episode.h"
#include "reply_check.h"

class CVegaProt {
public:
    static constexpr uint8_t kEnd = frames::kVegaEnd;
    static constexpr uint8_t kEsc = frames::kVegaEsc;
    static constexpr uint8_t kEscEnd = frames::kVegaEscEnd;
    static constexpr uint8_t kEscEsc = frames::kVegaEscEsc;
    // The unescaped reply: C0 00, 116 content bytes, CRC at 118, C0 at 119.
    static constexpr int kReplyCrcPos = frames::kVegaReplyCrcPos;
    static constexpr int kFrameArea = frames::kVegaFrameArea;

    // [any] CRC-8/MAXIM-DOW over buffer[from .. to-1], table-driven.
    static uint8_t CRC8(const uint8_t *buffer, uint8_t from, uint8_t to);
    // [any] Byte-stuffs n source bytes into destination. Returns n + 2 + the
    // number of escaped bytes: the frame length up to the end of the stuffed
    // body, counting the two header bytes before it.
    static uint8_t Escape(const uint8_t *source, uint8_t *destination, uint8_t n);
    // [any] Length of the frame at the start of buffer (both delimiters
    // included): -1 when it does not start C0 00, -2 when no closing 0xC0
    // lies at position 2 .. 238. Reads at most 239 bytes.
    static int FrameLength(const uint8_t *buffer);
    // [any] Undoes the stuffing of n source bytes (n at most 240) into a
    // 240-byte area that is cleared first. A lone 0xDB is copied.
    static void Unescape(const uint8_t *source, uint8_t *destination, int n);
    // [any] The operator's message for a send callback that returned `status`.
    static std::string SendFailureText(uint16_t status);

    // [poll] Completes the request template in TxBuf (C0 00 aa 50 00 cc C0)
    // for the link's address; returns the frame length (7 to 9).
    uint8_t BuildRequest(sCOM_Link_dll *link);
    // [poll] One transaction; n is not used, r is the reply length handed to
    // the host. True when a framed reply with a good CRC is in FrameBuf.
    bool Request(sCOM_Link_dll *link, uint8_t n, uint8_t r);

protected:
    uint8_t TxBuf[1024] = {};
    uint8_t RxBuf[1024] = {};     // only the first 256 bytes are cleared or used
    uint8_t FrameBuf[254] = {};   // the unescaped reply; first 240 bytes rewritten per reply
    drv::FailureEpisode Episode;  // this device's run of failed sends
};
