// A host link record for driving a plug-in in a test: its send callback
// records every frame, its receipt callback hands back the scripted reply
// to that frame, as the host's serial master would (bytes that did not
// arrive are zero).
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "drv_contract.h"
#include "frames.h"

struct SentFrame {
    Frame bytes;
    uint32_t expected;  // the reply length the driver announced
};

// What the "line" does with one request.
struct Reply {
    Frame bytes;              // what arrives (empty: nothing)
    uint16_t sendStatus = 0;  // what pSend returns
};

class ScriptedLink {
public:
    explicit ScriptedLink(int32_t modAddr = 0x11, int32_t comNum = 1);
    ScriptedLink(const ScriptedLink &) = delete;
    ScriptedLink &operator=(const ScriptedLink &) = delete;

    sCOM_Link_dll *link() { return &link_; }

    // Replies handed out in order, one per request; when none is queued the
    // responder answers, and without a responder nothing arrives.
    void Queue(Reply reply);
    void Queue(const Frame &bytes) { Queue(Reply{bytes, 0}); }
    void SetResponder(std::function<Reply(const Frame &request)> responder);

    std::vector<SentFrame> Sent() const;
    std::vector<uint32_t> ReceiptCounts() const;
    void ClearRecord();

private:
    static uint16_t OnSend(void *obj, const uint8_t *frame, uint32_t len, uint32_t expected);
    static uint16_t OnReceipt(void *obj, uint8_t *buffer, uint32_t count);

    alignas(8) sCOM_Link_dll link_{};
    mutable std::mutex m_;  // guards everything below
    std::deque<Reply> queue_;
    std::function<Reply(const Frame &)> responder_;
    std::vector<SentFrame> sent_;
    std::vector<uint32_t> receipts_;
    Frame pending_;  // the reply to the last frame sent
};
