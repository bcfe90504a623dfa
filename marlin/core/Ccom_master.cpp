#include "Ccom_master.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "Readthread.h"
#include "Writethread.h"
#include "com_map.h"
#include "dialogs.h"
#include "tty_config.h"
#include "tty_open.h"
#include "tty_queue.h"

namespace {

const char kCaption[] = "Marlin";

// Shown when the port could not be let go cleanly: the adapter (typically a
// USB converter that vanished) may refuse the next open.
const std::string kCloseFailure = std::string("Порт не может повторно открыться,\n") +
                                  "возможно у Вас преобразователь\n" + "USB<->RS-485 фирмы ОВЕН.\n" + "\n" +
                                  "Закройте и снова откройте программу\n" + "\"Marlin.\"\n" + "\n" +
                                  "Или обратитесь в техподдержку\n" + "фирмы ОВЕН - support@owen.ru";

// How long Send goes on waiting for the write thread after the reply wait:
// a reply that came in means the frame went out, and the thread only has
// to report it.
constexpr std::chrono::milliseconds kWriteGrace{100};

}  // namespace

// The GUI thread's turn at the port: announced before ioLock_ is taken, so
// that the polling thread starts no new exchange meanwhile and ends the one
// in flight at once (as if its reply had not come).
class UiTurn {
public:
    explicit UiTurn(CCOM_master &m) : m_(m) {
        {
            std::lock_guard<std::mutex> lk(m_.turnLock_);
            ++m_.uiWaiting_;
        }
        {
            std::lock_guard<std::mutex> buf(m_.bufLock_);
            m_.abort_ = true;
            m_.hReplyEvent.set();
        }
        io_ = std::unique_lock<std::mutex>(m_.ioLock_);
    }
    ~UiTurn() {
        {
            std::lock_guard<std::mutex> buf(m_.bufLock_);
            m_.abort_ = false;
        }
        io_.unlock();
        {
            std::lock_guard<std::mutex> lk(m_.turnLock_);
            --m_.uiWaiting_;
        }
        m_.turnCv_.notify_all();
    }
    UiTurn(const UiTurn &) = delete;
    UiTurn &operator=(const UiTurn &) = delete;

private:
    CCOM_master &m_;
    std::unique_lock<std::mutex> io_;
};

int64_t SteadyNowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

CCOM_master::CCOM_master() = default;

CCOM_master::~CCOM_master() {
    UiTurn turn(*this);
    StopThreads();
    if (hPort >= 0) serial::CloseExclusive(hPort);
    hPort = -1;
}

bool CCOM_master::Open() {
    std::string failure;  // shown after the locks are released
    {
        UiTurn turn(*this);
        if (hPort >= 0) {  // opened again without a Close: let the old one go first
            open_.store(false, std::memory_order_release);
            StopThreads();
            serial::CloseExclusive(hPort);
            hPort = -1;
        }

        int err = 0;
        const int fd = serial::OpenExclusive(serial::ComDevicePath(COM_Num), &err);
        if (fd < 0) {
            failure = serial::OpenFailureText(serial::ClassifyOpenError(err));
        } else {
            // Line settings the tty cannot take (one and a half stop bits
            // with 8 data bits, a rate of 0, a UART that refuses the framing)
            // are a communication error as far as the operator can tell.
            serial::TtyConfig current, wanted, taken;
            const serial::LineSettings line{Speed, Parity, StopBits};
            const bool configured =
                serial::ReadTtyConfig(fd, &current) &&
                serial::BuildLineConfig(current, line, serial::IsPty(fd), &wanted) == serial::LineError::None &&
                serial::WriteTtyConfig(fd, wanted) && serial::ReadTtyConfig(fd, &taken) &&
                serial::ConfigTaken(wanted, taken);
            if (!configured) {
                serial::CloseExclusive(fd);
                failure = serial::OpenFailureText(serial::OpenFailure::Other);
            } else {
                hPort = fd;
                ReplyOk = false;
                Sent.store(false);
                {
                    std::lock_guard<std::mutex> buf(bufLock_);
                    generation_.fetch_add(1, std::memory_order_acq_rel);
                    std::memset(ReplyBuf, 0, sizeof ReplyBuf);
                    ReplyLen = 0;
                    hReplyEvent.reset();
                }
                pReadThread = std::make_unique<CReadThread>(*this, fd);
                pWriteThread = std::make_unique<WriteThread>(*this, fd);
                if (!pReadThread->Start() || !pWriteThread->Start()) {
                    StopThreads();
                    serial::CloseExclusive(fd);
                    hPort = -1;
                    failure = serial::OpenFailureText(serial::OpenFailure::Other);
                } else {
                    open_.store(true, std::memory_order_release);
                }
            }
        }
    }
    if (!failure.empty()) {
        Dialogs().message(MsgKind::Error, failure, kCaption);
        return false;
    }
    return true;
}

bool CCOM_master::StopThreads() {
    bool ok = true;
    if (pWriteThread) pWriteThread->Terminate();
    if (pReadThread) pReadThread->Terminate();
    if (pWriteThread) {
        if (pWriteThread->Join()) {
            pWriteThread.reset();
        } else {
            ok = false;
            (void)pWriteThread.release();  // still running: it must never see its object freed
        }
    }
    if (pReadThread) {
        if (pReadThread->Join()) {
            pReadThread.reset();
        } else {
            ok = false;
            (void)pReadThread.release();
        }
    }
    return ok;
}

void CCOM_master::Close() {
    bool failed = false;
    {
        UiTurn turn(*this);
        open_.store(false, std::memory_order_release);
        failed = !StopThreads();
        if (hPort >= 0 && serial::CloseExclusive(hPort) != 0) failed = true;
        hPort = -1;
    }
    if (failed) Dialogs().message(MsgKind::Error, kCloseFailure, kCaption);
}

void CCOM_master::SuspendReadThread() {
    UiTurn turn(*this);
    if (pReadThread) pReadThread->Suspend();
}

void CCOM_master::ResumeReadThread() {
    UiTurn turn(*this);
    if (pReadThread) pReadThread->Resume();
}

void CCOM_master::WaitForUi() {
    std::unique_lock<std::mutex> lk(turnLock_);
    turnCv_.wait(lk, [this] { return uiWaiting_ == 0; });
}

uint16_t CCOM_master::Send(const uint8_t *frame, uint8_t len, uint8_t expected) {
    WaitForUi();
    const auto start = std::chrono::steady_clock::now();
    std::lock_guard<std::mutex> io(ioLock_);
    times_ = ExchangeTimes{};
    times_.sendCalled = SteadyNowNs();

    std::memset(SendBuf, 0, sizeof SendBuf);
    if (frame && len) std::memcpy(SendBuf, frame, len);
    SendLen = len;
    Sent.store(false, std::memory_order_release);

    const bool open = hPort >= 0 && pReadThread && pWriteThread;
    // Purge first, then start a new generation: whatever the read thread had
    // taken from the queue before the purge is dropped when it hands it in.
    if (open) serial::Purge(hPort);
    bool uiWaiting = false;
    {
        std::lock_guard<std::mutex> buf(bufLock_);
        generation_.fetch_add(1, std::memory_order_acq_rel);
        std::memset(ReplyBuf, 0, sizeof ReplyBuf);
        ReplyLen = 0;
        ExpectLen = expected;
        replyReadAt_ = 0;
        uiWaiting = abort_;
        if (!uiWaiting) hReplyEvent.reset();
    }
    if (!open || uiWaiting) {
        // No port to write to (its last open failed, or it was closed), or
        // the GUI thread is about to close it: nothing to wait for.
        ReplyOk = false;
        times_.sendReturned = SteadyNowNs();
        return DRV_COM_SEND_FAILED;
    }

    pWriteThread->Post();
    bool replied = hReplyEvent.wait(std::chrono::milliseconds(WaitTime));
    {
        // The GUI thread is waiting to close or reconfigure the port: the
        // exchange ends here without a reply.
        std::lock_guard<std::mutex> buf(bufLock_);
        if (abort_) replied = false;
    }
    const auto deadline = std::max(start + std::chrono::milliseconds(WaitTime),
                                   std::chrono::steady_clock::now() + kWriteGrace);
    const bool done = pWriteThread->Collect(deadline);
    if (!done) pWriteThread->Cancel();  // a write that could not finish is given up

    times_.written = done ? pWriteThread->WrittenAt() : 0;
    {
        std::lock_guard<std::mutex> buf(bufLock_);
        times_.replyRead = replyReadAt_;
    }

    uint16_t result = 0;
    if (!done || !Sent.load(std::memory_order_acquire)) {
        // Without a frame on the line there is no reply to vouch for.
        ReplyOk = false;
        result = DRV_COM_SEND_FAILED;
    } else {
        ReplyOk = replied;
    }
    times_.sendReturned = SteadyNowNs();
    return result;
}

uint16_t CCOM_master::Receipt(uint8_t *buffer, uint8_t count) {
    if (buffer && count) {
        std::lock_guard<std::mutex> buf(bufLock_);
        std::memcpy(buffer, ReplyBuf, count);
    }
    return ReplyOk ? 0 : DRV_COM_NO_REPLY;
}

bool CCOM_master::ReplyComplete() const {
    switch (Protocol) {
    case 0:
        return ReplyLen >= ExpectLen;
    case 1:
        // A lone 0xC0 also counts: the second byte, never received, reads 0.
        return ReplyLen >= 1 && ReplyBuf[0] == 0xC0 && ReplyBuf[1] == 0x00 && ReplyBuf[ReplyLen - 1] == 0xC0;
    default:
        return false;
    }
}

void CCOM_master::Deliver(uint32_t generation, const uint8_t *bytes, size_t n, int64_t readAt) {
    std::lock_guard<std::mutex> buf(bufLock_);
    if (generation != generation_.load(std::memory_order_acquire)) return;
    // A chattering line may bring more than the buffer holds: the excess is dropped.
    const size_t room = static_cast<size_t>(kBufSize - ReplyLen);
    const size_t take = std::min(n, room);
    std::memcpy(ReplyBuf + ReplyLen, bytes, take);
    ReplyLen += static_cast<int32_t>(take);
    if (ReplyComplete()) {
        if (replyReadAt_ == 0) replyReadAt_ = readAt;
        hReplyEvent.set();
    }
}

uint16_t CCOM_master::SendCallback(void *obj, const uint8_t *frame, uint32_t len, uint32_t expected) {
    return static_cast<CCOM_master *>(obj)->Send(frame, static_cast<uint8_t>(len & 0xFF),
                                                 static_cast<uint8_t>(expected & 0xFF));
}

uint16_t CCOM_master::ReceiptCallback(void *obj, uint8_t *buffer, uint32_t count) {
    return static_cast<CCOM_master *>(obj)->Receipt(buffer, static_cast<uint8_t>(count & 0xFF));
}
