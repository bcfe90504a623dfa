#include "Ccom_master.h"

#include <errno.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>

#include "Readthread.h"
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

// Waits for the tty (events) or the exchange's wake-up until `deadline`
// (steady-clock ns). The revents of both, or 0s at the deadline.
struct Ready {
    short tty = 0;
    bool woken = false;
};
Ready WaitOn(int fd, short events, int wakeFd, int64_t deadline) {
    Ready r;
    for (;;) {
        const int64_t left = deadline - SteadyNowNs();
        if (left <= 0) return r;
        pollfd p[2] = {{fd, events, 0}, {wakeFd, POLLIN, 0}};
        const timespec t{static_cast<time_t>(left / 1000000000), static_cast<long>(left % 1000000000)};
        const int n = ppoll(p, 2, &t, nullptr);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return r;
        r.tty = p[0].revents;
        r.woken = (p[1].revents & POLLIN) != 0;
        return r;
    }
}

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
        m_.exchangeWake_.signal();
        io_ = std::unique_lock<std::mutex>(m_.ioLock_);
    }
    ~UiTurn() {
        {
            std::lock_guard<std::mutex> buf(m_.bufLock_);
            m_.abort_ = false;
        }
        m_.exchangeWake_.drain();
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
    framesWritten_.store(0, std::memory_order_relaxed);
    {
        std::lock_guard<std::mutex> buf(bufLock_);
        generation_.fetch_add(1, std::memory_order_acq_rel);
        std::memset(ReplyBuf, 0, sizeof ReplyBuf);
        ReplyLen = 0;
        hReplyEvent.reset();
    }
    pReadThread = std::make_unique<CReadThread>(*this, fd);
    if (!exchangeWake_.valid() || !pReadThread->Start()) {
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

bool CCOM_master::WaitForQuietLine(std::chrono::steady_clock::time_point limit) {
    // Bytes waiting in the queue came after the last exchange: a late reply,
    // or noise. On a pseudo-terminal the far side is a program and a clean
    // reply is its whole answer, so with nothing queued and a clean last
    // exchange there is nothing to wait for or purge: the purge would
    // discard nothing, and on a pseudo-terminal tcflush costs about 11 us,
    // as much as all the rest of an exchange. A wire needs the gap after
    // every frame and is purged always.
    int queued = 0;
    if (ioctl(hPort, FIONREAD, &queued) != 0) queued = 1;
    if (isPty_ && !lineSuspect_ && queued == 0) return false;
    const int64_t gap = InterFrameGapNs();
    const int64_t end =
        SteadyNowNs() +
        std::chrono::duration_cast<std::chrono::nanoseconds>(limit - std::chrono::steady_clock::now()).count();
    uint8_t discard[kBufSize];
    for (;;) {
        if (queued > 0) {
            // Read what is there, so that its arrival counts as line activity.
            const ssize_t n = read(hPort, discard, sizeof discard);
            if (n > 0) lastRxNs_.store(SteadyNowNs(), std::memory_order_release);
        }
        const int64_t quietAt = std::min(lastRxNs_.load(std::memory_order_acquire) + gap, end);
        if (SteadyNowNs() >= quietAt) return true;
        const Ready r = WaitOn(hPort, POLLIN, exchangeWake_.fd(), quietAt);
        if (r.woken) return true;  // the GUI thread wants the port: the exchange ends anyway
        queued = (r.tty & POLLIN) ? 1 : 0;
        if (r.tty & (POLLHUP | POLLERR | POLLNVAL)) return true;
    }
}

bool CCOM_master::StopThreads() {
    if (!pReadThread) return true;
    pReadThread->Terminate();
    if (pReadThread->Join()) {
        pReadThread.reset();
        return true;
    }
    (void)pReadThread.release();  // still running: it must never see its object freed
    return false;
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

bool CCOM_master::WriteFrame(int64_t deadline) {
    size_t off = 0;
    const size_t len = static_cast<size_t>(SendLen);
    while (off < len) {
        const ssize_t n = write(hPort, SendBuf + off, len - off);
        if (n > 0) {
            off += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // The output queue is full (or flow control holds it): wait until
            // it takes more, until the wait time is over, or until the GUI
            // thread wants the port.
            const Ready r = WaitOn(hPort, POLLOUT, exchangeWake_.fd(), deadline);
            if (r.woken || r.tty == 0) return false;
            if (r.tty & (POLLERR | POLLHUP | POLLNVAL)) {
                LineLost();
                return false;
            }
            continue;
        }
        if (errno == EIO || errno == ENXIO || errno == ENODEV) LineLost();  // a hung-up or unplugged line
        return false;
    }
    framesWritten_.fetch_add(1, std::memory_order_relaxed);
    return true;
}

bool CCOM_master::AwaitReply(int64_t deadline, uint32_t generation) {
    for (;;) {
        const Ready r = WaitOn(hPort, POLLIN, exchangeWake_.fd(), deadline);
        if (r.woken) return false;
        if (r.tty == 0) return false;  // the wait time is over
        if (r.tty & POLLIN) {
            std::lock_guard<std::mutex> rd(readLock_);
            const ssize_t n = read(hPort, ReadBuf, sizeof ReadBuf);
            if (n > 0) {
                if (Deliver(generation, ReadBuf, static_cast<size_t>(n), SteadyNowNs())) return true;
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
        }
        // End of file, EIO or a hang-up: the line is gone.
        LineLost();
        return false;
    }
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
    const bool open = hPort >= 0 && !lineLost_.load(std::memory_order_acquire) && pReadThread;
    // The read thread keeps off the tty while this thread exchanges on it.
    if (open) pReadThread->TakeLine();
    const bool purge = open && WaitForQuietLine(start + std::chrono::milliseconds(WaitTime));
    bool uiWaiting = false;
    uint32_t generation = 0;
    {
        // Purge, then start a new generation: whatever the read thread had
        // taken from the queue before the purge is dropped when it hands it
        // in. The read lock keeps it from taking the old generation and then
        // reading bytes that came after the purge.
        std::lock_guard<std::mutex> rd(readLock_);
        if (purge) serial::Purge(hPort);
        std::lock_guard<std::mutex> buf(bufLock_);
        generation = generation_.fetch_add(1, std::memory_order_acq_rel) + 1;
        std::memset(ReplyBuf, 0, sizeof ReplyBuf);
        ReplyLen = 0;
        ExpectLen = expected;
        replyReadAt_ = 0;
        uiWaiting = abort_;
        if (!uiWaiting) hReplyEvent.reset();
    }
    if (!open || uiWaiting) {
        if (open) pReadThread->ReleaseLine();
        ReplyOk = false;
        times_.sendReturned = SteadyNowNs();
        // The GUI thread is about to close the port, or closed it: nothing
        // was written and nothing failed.
        if (uiWaiting || closedOnPurpose_) return 0;
        // No line to write to: its last open failed, or it was lost.
        Count(ExchangeOutcome::SendFailure);
        return DRV_COM_SEND_FAILED;
    }

    // One write of the whole frame, on this thread; the wait time counts
    // from when it is on its way.
    const int64_t startNs = times_.sendCalled;
    const bool written = WriteFrame(startNs + int64_t{WaitTime} * 1000000);
    Sent.store(written, std::memory_order_release);
    bool replied = false;
    if (written) {
        times_.written = SteadyNowNs();
        replied = AwaitReply(times_.written + int64_t{WaitTime} * 1000000, generation);
    }
    bool aborted = false;
    ExchangeOutcome outcome = ExchangeOutcome::SendFailure;
    {
        // The GUI thread is waiting to close or reconfigure the port: the
        // exchange ends here without a reply.
        std::lock_guard<std::mutex> buf(bufLock_);
        if (abort_) replied = false, aborted = true;
        times_.replyRead = replyReadAt_;
        if (written && !aborted) outcome = Judge(replied);
        if (replied) cleanEndNs_ = replyReadAt_;
    }
    pReadThread->ReleaseLine();

    ReplyOk = written && replied;
    lineSuspect_ = !(replied && outcome == ExchangeOutcome::Good);
    if (!aborted) Count(outcome);
    times_.sendReturned = SteadyNowNs();
    // Without a frame on the line there is no reply to vouch for.
    return written ? 0 : DRV_COM_SEND_FAILED;
}

ExchangeOutcome CCOM_master::Judge(bool replied) const {
    using frames::Verdict;
    Verdict v = Verdict::NoReply;
    if (Protocol == PortProtocol::Modbus) {
        const size_t sendLen = static_cast<size_t>(SendLen);
        if (replied) {
            v = frames::CheckModbusReply(SendBuf, sendLen, ReplyBuf, static_cast<size_t>(ExpectLen));
            if (v == Verdict::NoReply) v = Verdict::Corrupt;
        } else if (ReplyLen >= 5 && frames::CheckModbusReply(SendBuf, sendLen, ReplyBuf, 5) == Verdict::Exception) {
            v = Verdict::Exception;
        }
    } else if (Protocol == PortProtocol::Vega && replied) {
        uint8_t address = 0;
        uint8_t frame[frames::kVegaFrameArea];
        v = frames::VegaRequestAddress(SendBuf, static_cast<size_t>(SendLen), &address)
                ? frames::CheckVegaReply(ReplyBuf, frame)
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
    case PortProtocol::Modbus: return ReplyLen >= ExpectLen;
    case PortProtocol::Vega:
        // C0 00, content, and a closing C0 after it: a frame's first C0
        // alone, or C0 00 C0 without content, is not a whole reply (a reply
        // delivered a byte at a time shows exactly those on its way in).
        return ReplyLen >= 4 && ReplyBuf[0] == 0xC0 && ReplyBuf[1] == 0x00 && ReplyBuf[ReplyLen - 1] == 0xC0;
    default: return false;
    }
}

bool CCOM_master::Deliver(uint32_t generation, const uint8_t *bytes, size_t n, int64_t readAt) {
    lastRxNs_.store(readAt, std::memory_order_release);
    std::lock_guard<std::mutex> buf(bufLock_);
    if (generation != generation_.load(std::memory_order_acquire)) return false;
    // A chattering line may bring more than the buffer holds: the excess is dropped.
    const size_t room = static_cast<size_t>(kBufSize - ReplyLen);
    const size_t take = std::min(n, room);
    std::memcpy(ReplyBuf + ReplyLen, bytes, take);
    ReplyLen += static_cast<int32_t>(take);
    if (!ReplyComplete()) return false;
    if (replyReadAt_ == 0) replyReadAt_ = readAt;
    hReplyEvent.set();
    return true;
}

uint16_t CCOM_master::SendCallback(void *obj, const uint8_t *frame, uint32_t len, uint32_t expected) {
    return static_cast<CCOM_master *>(obj)->Send(frame, static_cast<uint8_t>(len & 0xFF),
                                                 static_cast<uint8_t>(expected & 0xFF));
}

uint16_t CCOM_master::ReceiptCallback(void *obj, uint8_t *buffer, uint32_t count) {
    return static_cast<CCOM_master *>(obj)->Receipt(buffer, static_cast<uint8_t>(count & 0xFF));
}
