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
    if (StopThreads() && hPort >= 0) serial::CloseExclusive(hPort);
    hPort = -1;
}

bool CCOM_master::OpenLine(std::string *failure) {
    int err = 0;
    const int fd = serial::OpenExclusive(linePath_, &err);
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
        if (StopThreads()) serial::CloseExclusive(fd);
        hPort = -1;
        *failure = serial::OpenFailureText(serial::OpenFailure::Other);
        return false;
    }
    lineLost_.store(false, std::memory_order_release);
    open_.store(true, std::memory_order_release);
    return true;
}

bool CCOM_master::Open(std::string *failureText) {
    std::string failure;  // told after the locks are released
    {
        UiTurn turn(*this);
        if (hPort >= 0) {  // opened again without a Close: let the old one go first
            open_.store(false, std::memory_order_release);
            if (StopThreads()) serial::CloseExclusive(hPort);
            hPort = -1;
        }
        wanted_ = true;
        wantedNow_.store(true, std::memory_order_release);
        closedOnPurpose_ = false;
        lossLogged_ = false;
        notFoundLogged_ = false;
        pause_ = kFirstReopenPause;
        holds_.clear();
        // The COM number is resolved here, once: a reopen after the line is
        // lost goes to the same path, so that a vanished ports/COMn link never
        // sends this bus's requests to the /dev/ttyS port of the same number.
        linePath_ = serial::ComDevicePath(COM_Num);
        Dialogs().log(PortName() + ": " + linePath_);
        if (!OpenLine(&failure)) {
            // The operator is told now; polling tries again after the pause,
            // and a port that is still missing then is not reported again.
            lossLogged_ = true;
            notFoundLogged_ = failure == serial::OpenFailureText(serial::OpenFailure::NotFound);
            nextAttempt_ = std::chrono::steady_clock::now() + pause_;
            failure = PortName() + " (" + linePath_ + "): " + failure;
        }
    }
    if (!failure.empty()) {
        if (failureText)
            *failureText = failure;
        else
            Dialogs().message(MsgKind::Error, failure, kCaption);
        return false;
    }
    return true;
}

std::string CCOM_master::PortName() const { return "COM" + std::to_string(COM_Num); }

std::string CCOM_master::LinePath() const {
    std::lock_guard<std::mutex> io(ioLock_);
    return linePath_;
}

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

    open_.store(false, std::memory_order_release);
    if (!StopThreads()) {
        // The read thread may still be in poll() on the descriptor: it is
        // left open rather than closed (and its number reused) under it.
        Dialogs().log(PortName() + ": поток чтения не завершился; порт не открывается снова");
        wanted_ = false;
        return;
    }
    if (hPort >= 0) serial::CloseExclusive(hPort);
    hPort = -1;
    std::string failure;
    if (OpenLine(&failure)) {
        lossLogged_ = false;
        notFoundLogged_ = false;
        pause_ = kFirstReopenPause;
        stats_.CountReconnect();
        Dialogs().log(PortName() + ": порт снова открыт (" + linePath_ + "), опрос продолжается");
        return;
    }
    pause_ = std::min(pause_ * 2, kLongestReopenPause);
    nextAttempt_ = now + pause_;
    // A missing link (an adapter unplugged, a simulator gone) is said once;
    // the attempts go on quietly until it is back.
    const bool notFound = failure == serial::OpenFailureText(serial::OpenFailure::NotFound);
    if (notFound && notFoundLogged_) return;
    notFoundLogged_ = notFound;
    Dialogs().log(PortName() + " (" + linePath_ + "): " + failure + "; попытки открыть порт продолжаются");
}

int64_t CCOM_master::InterFrameGapNs() const {
    // Above 19200 baud Modbus RTU fixes the gap at 1.75 ms instead of
    // letting it shrink with the character time.
    constexpr int64_t kFixedGapNs = 1750000;
    if (Speed == 0 || Speed > 19200) return kFixedGapNs;
    return static_cast<int64_t>(3.5 * 11 * 1e9 / Speed);
}

int64_t CCOM_master::ShortGuardNs() const {
    // Long enough for an instrument a little slower than the wait time to
    // finish its reply, short enough that a dead instrument costs the other
    // ones on the line little; never longer than the guard itself.
    constexpr int64_t kShortGuardNs = 20000000;
    return std::min(std::max(InterFrameGapNs(), kShortGuardNs), std::max(GuardNs(), InterFrameGapNs()));
}

bool CCOM_master::WaitForQuietLine(int64_t quietNs, int64_t limit) {
    uint8_t discard[kBufSize];
    int queued = 0;
    if (ioctl(hPort, FIONREAD, &queued) != 0) queued = 1;
    for (;;) {
        if (queued > 0) {
            // Read what is there, so that its arrival counts as line
            // activity: it answers nothing that is still asked.
            const ssize_t n = read(hPort, discard, sizeof discard);
            if (n > 0) {
                const int64_t at = SteadyNowNs();
                lastRxNs_.store(at, std::memory_order_release);
                lastStrayNs_.store(at, std::memory_order_release);
            }
        }
        const int64_t quietAt = std::min(lastRxNs_.load(std::memory_order_acquire) + quietNs, limit);
        if (SteadyNowNs() >= quietAt) return true;
        const Ready r = WaitOn(hPort, POLLIN, exchangeWake_.fd(), quietAt);
        if (r.woken) return false;  // the GUI thread wants the port: the exchange ends anyway
        queued = (r.tty & POLLIN) ? 1 : 0;
        if (r.tty & (POLLHUP | POLLERR | POLLNVAL)) return true;
    }
}

void CCOM_master::DrainQueued() {
    uint8_t discard[kBufSize];
    for (;;) {
        const ssize_t n = read(hPort, discard, sizeof discard);
        if (n <= 0) return;
        const int64_t at = SteadyNowNs();
        lastRxNs_.store(at, std::memory_order_release);
        lastStrayNs_.store(at, std::memory_order_release);
        if (static_cast<size_t>(n) < sizeof discard) return;
    }
}

void CCOM_master::NoteStray(int64_t at) { lastStrayNs_.store(at, std::memory_order_release); }

uint16_t CCOM_master::ReplyIdentity() const {
    constexpr uint16_t kWholeLine = 0x100;
    if (Protocol == PortProtocol::Modbus && SendLen > 0) return SendBuf[0];
    return kWholeLine;
}

bool CCOM_master::Held(uint16_t identity, int64_t now) {
    const int64_t stray = lastStrayNs_.load(std::memory_order_acquire);
    for (auto it = holds_.begin(); it != holds_.end(); ++it) {
        if (it->identity != identity) continue;
        // Quiet for the guard since its failure, and since the last bytes
        // that may have been its late reply.
        if (now < std::max(it->failedAt, stray) + GuardNs()) return true;
        holds_.erase(it);
        return false;
    }
    return false;
}

void CCOM_master::CountLateOnce() {
    if (lateCounted_ || lastStrayNs_.load(std::memory_order_acquire) <= lastFailEndNs_) return;
    lateCounted_ = true;
    stats_.CountLate();
    if (deviceStats_ && deviceStats_ == lateOwner_) deviceStats_->CountLate();
}

uint16_t CCOM_master::NoExchange(uint16_t status) {
    ReplyOk = false;
    {
        std::lock_guard<std::mutex> buf(bufLock_);
        std::memset(ReplyBuf, 0, sizeof ReplyBuf);
        ReplyLen = 0;
        replyStart_ = 0;
    }
    times_.sendReturned = SteadyNowNs();
    return status;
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
        wantedNow_.store(false, std::memory_order_release);
        closedOnPurpose_ = true;
        open_.store(false, std::memory_order_release);
        failed = !StopThreads();
        // A read thread that did not end may still poll the descriptor: it
        // stays open (and its number unused) rather than closed under it.
        if (hPort >= 0 && !failed && serial::CloseExclusive(hPort) != 0) failed = true;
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
        // Anything else (EIO, ENXIO, ENODEV of an unplugged adapter, EBADF,
        // a write that took nothing) will fail again at once: the line takes
        // the lost-line path, so that this thread, at real-time priority,
        // never goes round failing writes at full speed.
        LineLost();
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
    std::lock_guard<std::mutex> io(ioLock_);
    times_ = ExchangeTimes{};
    times_.sendCalled = SteadyNowNs();
    const int64_t startNs = times_.sendCalled;

    std::memset(SendBuf, 0, sizeof SendBuf);
    if (frame && len) std::memcpy(SendBuf, frame, len);
    SendLen = len;
    Sent.store(false, std::memory_order_release);

    if (wanted_ && (hPort < 0 || lineLost_.load(std::memory_order_acquire))) Reconnect();
    const bool open = hPort >= 0 && !lineLost_.load(std::memory_order_acquire) && pReadThread;
    bool uiWaiting = false;
    {
        std::lock_guard<std::mutex> buf(bufLock_);
        uiWaiting = abort_;
    }
    // The GUI thread is about to close the port, or closed it: nothing is
    // written and nothing failed.
    if (uiWaiting || (!open && closedOnPurpose_)) return NoExchange(0);
    // No line to write to: its last open failed, or it was lost.
    if (!open) {
        Count(ExchangeOutcome::SendFailure);
        return NoExchange(DRV_COM_SEND_FAILED);
    }
    // A probe of a demoted device ends at its first failed exchange.
    if (deviceHealth_ && !deviceHealth_->MayExchange()) return NoExchange(0);

    // The read thread keeps off the tty while this thread exchanges on it.
    pReadThread->TakeLine();
    // Bytes waiting now came after the last exchange: taken (and stamped)
    // first, as they may be the late reply the guard waits out.
    int queued = 0;
    if (ioctl(hPort, FIONREAD, &queued) != 0) queued = 1;
    if (queued > 0) DrainQueued();
    CountLateOnce();
    // An instrument whose reply may still be on its way is not asked again
    // before the guard is over: no frame, no reply, nothing counted.
    const uint16_t identity = ReplyIdentity();
    if (Held(identity, startNs)) {
        pReadThread->ReleaseLine();
        return NoExchange(0);
    }
    // Silence before the request: after a failed exchange the short guard,
    // else the inter-frame gap. A pseudo-terminal after a clean exchange with
    // nothing queued goes at once (see ReplyComplete for a byte that comes
    // after the request).
    const bool fastPath = isPty_ && !lineSuspect_ && queued == 0;
    const int64_t waitEnd = startNs + int64_t{WaitTime} * 1000000;
    bool quiet = true;
    if (!fastPath) quiet = WaitForQuietLine(lineSuspect_ ? ShortGuardNs() : InterFrameGapNs(), waitEnd);
    CountLateOnce();
    uint32_t generation = 0;
    {
        // Purge, then start a new generation: whatever the read thread had
        // taken from the queue before the purge is dropped when it hands it
        // in. The read lock keeps it from taking the old generation and then
        // reading bytes that came after the purge.
        std::lock_guard<std::mutex> rd(readLock_);
        if (!fastPath) serial::Purge(hPort);
        std::lock_guard<std::mutex> buf(bufLock_);
        generation = generation_.fetch_add(1, std::memory_order_acq_rel) + 1;
        std::memset(ReplyBuf, 0, sizeof ReplyBuf);
        ReplyLen = 0;
        ExpectLen = expected;
        replyReadAt_ = 0;
        replyStart_ = 0;
        resync_ = fastPath;
        uiWaiting = abort_ || !quiet;
        if (!uiWaiting) hReplyEvent.reset();
    }
    if (uiWaiting) {
        pReadThread->ReleaseLine();
        return NoExchange(0);
    }

    // One write of the whole frame, on this thread; the wait time counts
    // from when it is on its way.
    const bool written = WriteFrame(waitEnd);
    Sent.store(written, std::memory_order_release);
    bool replied = false;
    if (written) {
        times_.written = SteadyNowNs();
        replied = AwaitReply(times_.written + int64_t{WaitTime} * 1000000, generation);
    }
    bool aborted = false;
    ExchangeOutcome outcome = ExchangeOutcome::SendFailure;
    int64_t lastByteAt = 0;
    {
        // The GUI thread is waiting to close or reconfigure the port: the
        // exchange ends here without a reply.
        std::lock_guard<std::mutex> buf(bufLock_);
        if (abort_) replied = false, aborted = true;
        times_.replyRead = replyReadAt_;
        if (written && !aborted) outcome = Judge(replied);
        if (replied) cleanEndNs_ = replyReadAt_;
        if (ReplyLen > 0) lastByteAt = lastRxNs_.load(std::memory_order_acquire);
        if (replyStart_ > 0) lastStrayNs_.store(lastByteAt, std::memory_order_release);
        // The read thread may hand in bytes from an idle line: they are
        // never looked at as a reply to this request (nor is SendBuf read
        // while the next request is put in it).
        resync_ = false;
    }
    pReadThread->ReleaseLine();

    const bool good = written && replied && outcome == ExchangeOutcome::Good;
    ReplyOk = written && replied;
    lineSuspect_ = !good;
    if (!aborted && !written) Count(ExchangeOutcome::SendFailure);
    if (!aborted && written) {
        Count(outcome);
        if (deviceHealth_) deviceHealth_->Exchanged(good);
        const int64_t end = SteadyNowNs();
        // What the failed exchange brought is no answer: it may be the start
        // of a late reply, or the late reply to an earlier request.
        if (!good && lastByteAt > 0) lastStrayNs_.store(lastByteAt, std::memory_order_release);
        // An instrument that answered (an exception, or a whole frame that
        // failed its check) has nothing more on its way; one that was silent,
        // cut short or answered for another address may.
        const bool answered = replied && outcome != ExchangeOutcome::Foreign;
        Guard(identity, good, answered, end);
    }
    times_.sendReturned = SteadyNowNs();
    // Without a frame on the line there is no reply to vouch for.
    return written ? 0 : DRV_COM_SEND_FAILED;
}

void CCOM_master::Guard(uint16_t identity, bool good, bool answered, int64_t end) {
    auto it = std::find_if(holds_.begin(), holds_.end(), [identity](const Hold &h) { return h.identity == identity; });
    if (!good) {
        lastFailEndNs_ = end;
        lateCounted_ = false;
        lateOwner_ = deviceStats_;
    }
    if (answered) {
        if (it != holds_.end()) holds_.erase(it);
        return;
    }
    if (it != holds_.end())
        it->failedAt = end;
    else
        holds_.push_back(Hold{identity, end});
}

ExchangeOutcome CCOM_master::Judge(bool replied) const {
    using frames::Verdict;
    const uint8_t *reply = ReplyBuf + replyStart_;
    const size_t got = static_cast<size_t>(ReplyLen - replyStart_);
    Verdict v = Verdict::NoReply;
    if (Protocol == PortProtocol::Modbus) {
        const size_t sendLen = static_cast<size_t>(SendLen);
        if (replied) {
            v = frames::CheckModbusReply(SendBuf, sendLen, reply, static_cast<size_t>(ExpectLen));
            if (v == Verdict::NoReply) v = Verdict::Corrupt;
        } else if (got >= 5 && frames::CheckModbusReply(SendBuf, sendLen, reply, 5) == Verdict::Exception) {
            v = Verdict::Exception;
        }
    } else if (Protocol == PortProtocol::Vega && replied) {
        uint8_t frame[frames::kVegaFrameArea];
        v = frames::CheckVegaReply(reply, frame);
        if (v == Verdict::NoReply) v = Verdict::Corrupt;
    }
    // Bytes that came but made no reply are a corrupt or foreign frame, never
    // "no reply": the line is alive.
    if (v == Verdict::NoReply && got > 0) {
        v = Protocol == PortProtocol::Modbus && SendLen > 0 && reply[0] != SendBuf[0] ? Verdict::Foreign
                                                                                      : Verdict::Corrupt;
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
        // From where the reply starts; zeros past the buffer's end.
        const size_t start = static_cast<size_t>(replyStart_);
        const size_t take = std::min<size_t>(count, sizeof ReplyBuf - start);
        std::memcpy(buffer, ReplyBuf + start, take);
        std::memset(buffer + take, 0, count - take);
    }
    return ReplyOk ? 0 : DRV_COM_NO_REPLY;
}

namespace {

// The length a Modbus RTU frame declares by its function code: 5 for an
// exception, the byte count plus 5 for a read, 8 for the echo of a write;
// 0 while the bytes that tell have not come or the function is another.
size_t ModbusDeclaredLength(const uint8_t *f, size_t got) {
    if (got < 2) return 0;
    const uint8_t function = f[1];
    if (function & 0x80) return 5;
    switch (function) {
    case 1:
    case 2:
    case 3:
    case 4: return got >= 3 ? static_cast<size_t>(f[2]) + 5 : 0;
    case 5:
    case 6:
    case 15:
    case 16: return 8;
    default: return 0;
    }
}

// A whole Modbus frame with a good CRC at f: what its function declares has
// come and checks out.
bool ModbusFrameWhole(const uint8_t *f, size_t got) {
    const size_t n = ModbusDeclaredLength(f, got);
    return n >= 4 && n <= got && frames::Crc16Modbus(f, n - 2) == static_cast<uint16_t>(f[n - 2] | (f[n - 1] << 8));
}

// C0 00, at least one content byte, and a closing C0 (bytes after it are
// noise, not part of the frame).
bool VegaFrameWhole(const uint8_t *f, size_t got) {
    if (got < 4 || f[0] != frames::kVegaEnd || f[1] != 0x00) return false;
    return std::find(f + 3, f + got, frames::kVegaEnd) != f + got;
}

}  // namespace

bool CCOM_master::ReplyComplete() const {
    auto whole = [this](int32_t at) {
        const uint8_t *f = ReplyBuf + at;
        const size_t got = static_cast<size_t>(ReplyLen - at);
        switch (Protocol) {
        case PortProtocol::Modbus: return ModbusFrameWhole(f, got);
        case PortProtocol::Vega: return VegaFrameWhole(f, got);
        }
        return false;
    };
    // A whole frame ends the wait at once, whatever its length: an exception
    // reply, a read reply with fewer registers than asked, a Vega frame with
    // noise after it. Judge says what it was.
    replyStart_ = 0;
    if (whole(0)) return true;
    if (resync_) {
        // On a pseudo-terminal after a clean exchange the request went out
        // without a wait: a stray byte or two that came after it may sit
        // before the reply. A whole frame a few bytes in is the reply when it
        // answers this request (address, function, byte count or echo, CRC).
        const int32_t last = std::min<int32_t>(kMaxStrayBytes, ReplyLen - 1);
        for (int32_t at = 1; at <= last; ++at) {
            if (!whole(at)) continue;
            uint8_t frame[frames::kVegaFrameArea];
            const bool answers = Protocol == PortProtocol::Modbus
                                     ? frames::CheckModbusReply(SendBuf, static_cast<size_t>(SendLen), ReplyBuf + at,
                                                                static_cast<size_t>(ExpectLen)) == frames::Verdict::Good
                                     : frames::CheckVegaReply(ReplyBuf + at, frame) == frames::Verdict::Good;
            if (answers) {
                replyStart_ = at;
                return true;
            }
        }
    }
    // Otherwise the reply is complete by the length asked for (Modbus; from
    // the first byte that may start it when strays may precede it).
    if (Protocol != PortProtocol::Modbus) return false;
    int32_t from = 0;
    if (resync_ && SendLen > 0) {
        const int32_t last = std::min<int32_t>(kMaxStrayBytes, ReplyLen);
        while (from < last && ReplyBuf[from] != SendBuf[0]) ++from;
        if (from == last) from = 0;
    }
    return ReplyLen - from >= ExpectLen;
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
