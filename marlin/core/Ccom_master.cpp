#include "Ccom_master.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>

#include "Readthread.h"
#include "Writethread.h"
#include "com_map.h"
#include "dialogs.h"
#include "reply_check.h"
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

bool CCOM_master::OpenLine(std::string *failure) {
    int err = 0;
    const int fd = serial::OpenExclusive(serial::ComDevicePath(COM_Num), &err);
    if (fd < 0) {
        *failure = serial::OpenFailureText(serial::ClassifyOpenError(err));
        return false;
    }
    // Line settings the tty cannot take (one and a half stop bits with 8
    // data bits, a rate of 0, a UART that refuses the framing) are a
    // communication error as far as the operator can tell.
    serial::TtyConfig current, wanted, taken;
    const serial::LineSettings line{Speed, Parity, StopBits};
    const bool pty = serial::IsPty(fd);
    const bool configured = serial::ReadTtyConfig(fd, &current) &&
                            serial::BuildLineConfig(current, line, pty, &wanted) == serial::LineError::None &&
                            serial::WriteTtyConfig(fd, wanted) && serial::ReadTtyConfig(fd, &taken) &&
                            serial::ConfigTaken(wanted, taken);
    if (!configured) {
        serial::CloseExclusive(fd);
        *failure = serial::OpenFailureText(serial::OpenFailure::Other);
        return false;
    }
    hPort = fd;
    isPty_ = pty;
    ReplyOk = false;
    lineSuspect_ = true;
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
        *failure = serial::OpenFailureText(serial::OpenFailure::Other);
        return false;
    }
    lineLost_.store(false, std::memory_order_release);
    open_.store(true, std::memory_order_release);
    return true;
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
        wanted_ = true;
        closedOnPurpose_ = false;
        lossLogged_ = false;
        pause_ = kFirstReopenPause;
        if (!OpenLine(&failure)) {
            // The operator is told now; polling tries again after the pause.
            lossLogged_ = true;
            nextAttempt_ = std::chrono::steady_clock::now() + pause_;
        }
    }
    if (!failure.empty()) {
        Dialogs().message(MsgKind::Error, failure, kCaption);
        return false;
    }
    return true;
}

std::string CCOM_master::PortName() const { return "COM" + std::to_string(COM_Num); }

void CCOM_master::LineLost() {
    if (!lineLost_.exchange(true, std::memory_order_acq_rel)) {
        // Wake a Send waiting for a reply that cannot come.
        std::lock_guard<std::mutex> buf(bufLock_);
        hReplyEvent.set();
    }
}

void CCOM_master::Reconnect() {
    const auto now = std::chrono::steady_clock::now();
    if (!lossLogged_) {
        lossLogged_ = true;
        pause_ = kFirstReopenPause;
        nextAttempt_ = now + pause_;
        Dialogs().log(PortName() + ": связь с портом потеряна; порт будет открыт снова");
        return;
    }
    if (now < nextAttempt_) return;

    Dialogs().log(PortName() + ": попытка открыть порт снова");
    open_.store(false, std::memory_order_release);
    StopThreads();
    if (hPort >= 0) serial::CloseExclusive(hPort);
    hPort = -1;
    std::string failure;
    if (OpenLine(&failure)) {
        lossLogged_ = false;
        pause_ = kFirstReopenPause;
        stats_.CountReconnect();
        Dialogs().log(PortName() + ": порт снова открыт, опрос продолжается");
        return;
    }
    pause_ = std::min(pause_ * 2, kLongestReopenPause);
    nextAttempt_ = now + pause_;
    Dialogs().log(PortName() + ": порт не открылся (" + failure + "); следующая попытка через " +
                  std::to_string(pause_.count() / 1000) + " с");
}

int64_t CCOM_master::InterFrameGapNs() const {
    // Above 19200 baud Modbus RTU fixes the gap at 1.75 ms instead of
    // letting it shrink with the character time.
    constexpr int64_t kFixedGapNs = 1750000;
    if (Speed == 0 || Speed > 19200) return kFixedGapNs;
    return static_cast<int64_t>(3.5 * 11 * 1e9 / Speed);
}

void CCOM_master::WaitForQuietLine(std::chrono::steady_clock::time_point limit) {
    // On a pseudo-terminal the far side is a program and a clean reply is
    // its whole answer: unless something came after it, or the last
    // exchange went wrong, there is nothing to wait for. A wire needs the
    // gap after every frame.
    if (isPty_ && !lineSuspect_ && lastRxNs_.load(std::memory_order_acquire) <= cleanEndNs_) return;
    const int64_t gap = InterFrameGapNs();
    for (;;) {
        const int64_t quietAt = lastRxNs_.load(std::memory_order_acquire) + gap;
        const int64_t now = SteadyNowNs();
        if (now >= quietAt || std::chrono::steady_clock::now() >= limit) return;
        std::this_thread::sleep_for(std::chrono::nanoseconds(quietAt - now));
    }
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
        wanted_ = false;
        closedOnPurpose_ = true;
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

    if (wanted_ && (hPort < 0 || lineLost_.load(std::memory_order_acquire))) Reconnect();
    const bool open = hPort >= 0 && !lineLost_.load(std::memory_order_acquire) && pReadThread && pWriteThread;
    if (open) WaitForQuietLine(start + std::chrono::milliseconds(WaitTime));
    bool uiWaiting = false;
    {
        // Purge first, then start a new generation: whatever the read thread
        // had taken from the queue before the purge is dropped when it hands
        // it in. The read lock keeps the read thread from taking the old
        // generation and then reading bytes that came after the purge.
        std::lock_guard<std::mutex> rd(readLock_);
        if (open) serial::Purge(hPort);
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
        ReplyOk = false;
        times_.sendReturned = SteadyNowNs();
        // The GUI thread is about to close the port, or closed it: nothing
        // was written and nothing failed.
        if (uiWaiting || closedOnPurpose_) return 0;
        // No line to write to: its last open failed, or it was lost.
        Count(ExchangeOutcome::SendFailure);
        return DRV_COM_SEND_FAILED;
    }

    pWriteThread->Post();
    bool replied = hReplyEvent.wait(std::chrono::milliseconds(WaitTime));
    bool aborted = false;
    {
        // The GUI thread is waiting to close or reconfigure the port: the
        // exchange ends here without a reply.
        std::lock_guard<std::mutex> buf(bufLock_);
        if (abort_) replied = false, aborted = true;
    }
    if (lineLost_.load(std::memory_order_acquire)) replied = false;
    const auto deadline = std::max(start + std::chrono::milliseconds(WaitTime),
                                   std::chrono::steady_clock::now() + kWriteGrace);
    const bool done = pWriteThread->Collect(deadline);
    if (!done) pWriteThread->Cancel();  // a write that could not finish is given up

    times_.written = done ? pWriteThread->WrittenAt() : 0;
    ExchangeOutcome outcome = ExchangeOutcome::Timeout;
    {
        std::lock_guard<std::mutex> buf(bufLock_);
        times_.replyRead = replyReadAt_;
        if (!aborted) outcome = Judge(replied);
        if (replied) cleanEndNs_ = replyReadAt_;
    }

    uint16_t result = 0;
    if (!done || !Sent.load(std::memory_order_acquire)) {
        // Without a frame on the line there is no reply to vouch for.
        ReplyOk = false;
        result = DRV_COM_SEND_FAILED;
        outcome = ExchangeOutcome::SendFailure;
    } else {
        ReplyOk = replied;
    }
    lineSuspect_ = !(replied && outcome == ExchangeOutcome::Good);
    if (!aborted) Count(outcome);
    times_.sendReturned = SteadyNowNs();
    return result;
}

ExchangeOutcome CCOM_master::Judge(bool replied) const {
    using frames::Verdict;
    Verdict v = Verdict::NoReply;
    if (Protocol == 0) {
        const size_t sendLen = static_cast<size_t>(SendLen);
        if (replied) {
            v = frames::CheckModbusReply(SendBuf, sendLen, ReplyBuf, static_cast<size_t>(ExpectLen));
            if (v == Verdict::NoReply) v = Verdict::Corrupt;
        } else if (ReplyLen >= 5 && frames::CheckModbusReply(SendBuf, sendLen, ReplyBuf, 5) == Verdict::Exception) {
            v = Verdict::Exception;
        }
    } else if (Protocol == 1 && replied) {
        uint8_t address = 0;
        uint8_t frame[frames::kVegaFrameArea];
        v = frames::VegaRequestAddress(SendBuf, static_cast<size_t>(SendLen), &address)
                ? frames::CheckVegaReply(address, ReplyBuf, frame)
                : Verdict::Corrupt;
        if (v == Verdict::NoReply) v = Verdict::Corrupt;
    }
    switch (v) {
    case Verdict::Good: return ExchangeOutcome::Good;
    case Verdict::NoReply: return ExchangeOutcome::Timeout;
    case Verdict::Corrupt: return ExchangeOutcome::Corrupt;
    case Verdict::Exception: return ExchangeOutcome::Exception;
    case Verdict::Foreign: return ExchangeOutcome::Foreign;
    }
    return ExchangeOutcome::Timeout;
}

void CCOM_master::Count(ExchangeOutcome outcome) {
    stats_.Count(outcome);
    if (deviceStats_) deviceStats_->Count(outcome);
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
        // C0 00, content, and a closing C0 after it: a frame's first C0
        // alone, or C0 00 C0 without content, is not a whole reply (a reply
        // delivered a byte at a time shows exactly those on its way in).
        return ReplyLen >= 4 && ReplyBuf[0] == 0xC0 && ReplyBuf[1] == 0x00 && ReplyBuf[ReplyLen - 1] == 0xC0;
    default:
        return false;
    }
}

void CCOM_master::Deliver(uint32_t generation, const uint8_t *bytes, size_t n, int64_t readAt) {
    lastRxNs_.store(readAt, std::memory_order_release);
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
