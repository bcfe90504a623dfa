/*
 * A fake serial line for the plug-ins: the constructor points the link record's send and receipt
 * callbacks at two static functions that carry this object as obj. OnSend records each frame and
 * chooses its reply: the next queued one first, otherwise the responder's, otherwise nothing. It
 * keeps that reply as pending, and OnReceipt then copies it into the driver's buffer and clears
 * it, so each receipt sees only the reply to the latest send. One mutex guards all recorded and
 * queued state.
 */
#include "scripted_link.h"

#include <cstring>

ScriptedLink::ScriptedLink(int32_t modAddr, int32_t comNum) {
    link_.ModAddr = modAddr;
    link_.COMNum = comNum;
    // The callbacks reach this instance through obj, so the object must outlive the devices using
    // the record; copying is deleted because a copy would leave obj pointing at the original.
    link_.pSend.fn = &ScriptedLink::OnSend;
    link_.pSend.obj = this;
    link_.pReceipt.fn = &ScriptedLink::OnReceipt;
    link_.pReceipt.obj = this;
}

void ScriptedLink::Queue(Reply reply) {
    std::lock_guard<std::mutex> lock(m_);
    queue_.push_back(std::move(reply));
}

void ScriptedLink::SetResponder(std::function<Reply(const Frame &)> responder) {
    std::lock_guard<std::mutex> lock(m_);
    responder_ = std::move(responder);
}

std::vector<SentFrame> ScriptedLink::Sent() const {
    std::lock_guard<std::mutex> lock(m_);
    return sent_;
}

std::vector<uint32_t> ScriptedLink::ReceiptCounts() const {
    std::lock_guard<std::mutex> lock(m_);
    return receipts_;
}

void ScriptedLink::ClearRecord() {
    std::lock_guard<std::mutex> lock(m_);
    sent_.clear();
    receipts_.clear();
}

uint16_t ScriptedLink::OnSend(void *obj, const uint8_t *frame, uint32_t len, uint32_t expected) {
    auto *self = static_cast<ScriptedLink *>(obj);
    // Only the low 8 bits of a length slot carry the value.
    Frame bytes(frame, frame + (len & 0xFF));
    std::function<Reply(const Frame &)> responder;
    Reply reply;
    {
        std::lock_guard<std::mutex> lock(self->m_);
        self->sent_.push_back({bytes, expected & 0xFF});
        // A queued reply takes precedence over the responder, so a test can insert one-off replies
        // ahead of a simulator.
        if (!self->queue_.empty()) {
            reply = std::move(self->queue_.front());
            self->queue_.pop_front();
            self->pending_ = reply.bytes;
            return reply.sendStatus;
        }
        // The responder is copied and then called after the lock is released, so it may call back
        // into this link without deadlocking on the non-recursive mutex; with no responder, reply
        // stays empty with status 0.
        responder = self->responder_;
    }
    if (responder) reply = responder(bytes);
    std::lock_guard<std::mutex> lock(self->m_);
    self->pending_ = reply.bytes;
    return reply.sendStatus;
}

uint16_t ScriptedLink::OnReceipt(void *obj, uint8_t *buffer, uint32_t count) {
    auto *self = static_cast<ScriptedLink *>(obj);
    const uint32_t n = count & 0xFF;
    std::lock_guard<std::mutex> lock(self->m_);
    self->receipts_.push_back(n);
    // The buffer is zeroed first so undelivered bytes read as zero.
    std::memset(buffer, 0, n);
    if (!self->pending_.empty())
        std::memcpy(buffer, self->pending_.data(), std::min<std::size_t>(n, self->pending_.size()));
    // A short reply is still copied but reported as DRV_COM_NO_REPLY: count 10 with 6 pending
    // copies 6 bytes, leaves 4 zeros and fails; a longer reply is cut to count.
    const bool whole = self->pending_.size() >= n;
    // Clearing pending makes a second receipt without a new send get nothing.
    self->pending_.clear();
    return whole ? DRV_COM_OK : DRV_COM_NO_REPLY;
}
