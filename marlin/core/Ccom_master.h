// CCOM_master: the serial master of one COM port. Holds the line settings,
// opens and closes the tty, and carries out the drivers' exchanges: Send
// (bound as pSend) writes one request frame and waits until a whole reply
// has come in or the wait time runs out; Receipt (bound as pReceipt) hands
// over what arrived. The polling thread does both on its own: it writes the
// frame and reads the reply itself, as the line's only reader while it
// exchanges, so an exchange costs no hand-over between threads. The read
// thread watches the line only while no exchanges come (bytes that arrive
// then, and a hang-up).
//
// Silence before each request: the master lets the line fall silent for the
// Modbus inter-frame gap and purges what arrived, so that a trailing byte of
// the previous reply is not taken for the start of this one. On a
// pseudo-terminal after a clean exchange, with nothing queued, the wait is
// left out (it would cost more than the exchange); a stray byte that comes
// after the request went out is then skipped when a whole, valid reply
// starts at a later read (see ReplyComplete).
//
// Late replies: a Modbus reply carries no start address, so two requests of
// the same shape (Berkut's channels and counters) get replies that only
// timing tells apart. After an exchange that brought no good reply, the next
// request waits until the line has been quiet for the short guard (the gap,
// at least 20 ms, at most GuardTime), and the instrument that failed is not
// asked again until the line has been quiet for GuardTime since its failure:
// bytes that come meanwhile are discarded and counted as late. A Vega reply
// names no instrument, so on a Vega line the whole line waits out GuardTime.
// A request held so returns at once with no reply.
//
// A line that hangs up or fails with an I/O error is reopened by the polling
// thread, from the path its COM number resolved to when it was opened (never
// another one), with a pause that grows from 1 s to 30 s; each attempt and
// the recovery are logged, and Send fails at once meanwhile.
//
// Threads: Open, Close and the settings belong to the GUI thread; Send and
// Receipt to the port's polling thread (which also reopens a lost line);
// Deliver, from an idle line, to the read thread.
//
// Lock order: ioLock_ (one exchange, a reopen, or Open/Close, at a time)
// before the read thread's own lock (its hand-over of the line) before
// readLock_ (a read together with the generation it is delivered under,
// against the purge) before bufLock_ (ReplyBuf, ReplyLen, ExpectLen, the
// purge generation, the abort flag and the setting and resetting of
// hReplyEvent) before hReplyEvent's own lock. The GUI thread takes ioLock_
// through a turn (turnLock_ alone, before ioLock_): while it waits, no new
// exchange starts, and the exchange in flight is cut short (through
// exchangeWake_), so a polling thread that sends back to back cannot keep
// Close out.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Port_protocol.h"
#include "Device_health.h"
#include "Link_stats.h"
#include "drv_contract.h"
#include "sync.h"
#include "wakeup.h"

class CReadThread;

// Steady-clock instants of the last exchange, in nanoseconds; 0 where the
// exchange did not get that far. For diagnostics and the benchmark.
struct ExchangeTimes {
    int64_t sendCalled = 0;    // Send entered
    int64_t written = 0;       // the frame's last byte handed to the tty
    int64_t replyRead = 0;     // the read that completed the reply returned
    int64_t sendReturned = 0;  // Send about to return
};

class CCOM_master {
public:
    static constexpr int kBufSize = 255;
    // The most stray bytes looked past for a reply (see ReplyComplete).
    static constexpr int32_t kMaxStrayBytes = 16;

    CCOM_master();  // [ui]
    // Ends the I/O threads and releases the tty if the port is still open
    // (without the close-failure message); callers close the port first.
    ~CCOM_master();  // [ui]
    CCOM_master(const CCOM_master &) = delete;
    CCOM_master &operator=(const CCOM_master &) = delete;

    // The pause before the first attempt to reopen a lost line, and the
    // longest pause between attempts.
    static constexpr std::chrono::milliseconds kFirstReopenPause{1000};
    static constexpr std::chrono::milliseconds kLongestReopenPause{30000};

    // Opens COM_Num exclusively with the line settings and starts the I/O
    // threads; the path the COM number resolves to is logged and kept for
    // every reopen. On failure the port stays closed, and polling tries to
    // open it again as it does for a lost line. The failure's text names the
    // port, its path and why ("COM3 (/opt/marlin/ports/COM3): Порт не
    // найден"; busy, no permission, a communication error): it goes to
    // *failureText when given, for the caller to tell, else to the operator.
    bool Open(std::string *failureText = nullptr);  // [ui]
    // Wanted open (Open was asked and Close was not) but without a working
    // line: it did not open, or it was lost and is being reopened.
    bool LineDown() const {  // [any]
        return wantedNow_.load(std::memory_order_acquire) && !IsOpen();
    }
    // The path the port was opened from (empty before Open).
    std::string LinePath() const;  // [any]
    // Ends the I/O threads — returning only once they have ended — and
    // releases the tty. A failure shows the close-failure message. A port
    // closed so is not reopened until the next Open.
    void Close();  // [ui]
    // Holds the read thread between two reads until Close or ResumeReadThread.
    void SuspendReadThread();  // [ui]
    void ResumeReadThread();   // [ui]
    // Open with a working line (not lost and waiting to be reopened).
    bool IsOpen() const {  // [any]
        return open_.load(std::memory_order_acquire) && !lineLost_.load(std::memory_order_acquire);
    }

    // One exchange: 0, or DRV_COM_SEND_FAILED when the frame was not written
    // (at once when the port is not open or its line is lost). An exchange
    // cut short by Close, or asked of a port closed on purpose, returns 0
    // with no reply: the device's values go stale, and no one is told of a
    // line fault that is not there.
    uint16_t Send(const uint8_t *frame, uint8_t len, uint8_t expected);  // [poll]
    // Copies count bytes of the reply (zeros where nothing arrived): 0, or
    // DRV_COM_NO_REPLY when no whole reply arrived in time.
    uint16_t Receipt(uint8_t *buffer, uint8_t count);  // [poll]
    // The completeness test for the bytes in ReplyBuf. Caller holds bufLock_.
    bool ReplyComplete() const;  // [io]

    // The bound forms handed to the drivers; the length slots carry 8-bit values.
    static uint16_t SendCallback(void *obj, const uint8_t *frame, uint32_t len, uint32_t expected);  // [poll]
    static uint16_t ReceiptCallback(void *obj, uint8_t *buffer, uint32_t count);                     // [poll]

    // Hand-in of bytes read. The generation changes with every purge: bytes
    // read under an older generation were in the queue before the purge and
    // are dropped. Bytes past the 255-byte buffer are dropped too. True when
    // the reply is now complete.
    uint32_t Generation() const { return generation_.load(std::memory_order_acquire); }  // [io]
    bool Deliver(uint32_t generation, const uint8_t *bytes, size_t n, int64_t readAt);   // [io] [poll]
    // The read thread holds this across taking the generation and its read,
    // so a purge never falls between the two (readLock_ in the lock order).
    std::mutex &ReadLock() { return readLock_; }  // [io]
    // The read or write thread found the line hung up or failing (EOF, EIO):
    // Send reopens it.
    void LineLost();  // [io]

    // The inter-frame gap at the line's speed: 3.5 characters of 11 bits,
    // and 1.75 ms above 19200 baud as Modbus RTU fixes it.
    int64_t InterFrameGapNs() const;  // [any]

    // The statistics of the port (every exchange and the reconnects) and
    // where the exchanges of the device being polled are counted as well,
    // with its health (a probe of a demoted device stops at its first failed
    // exchange); set by the polling thread before each device's poll (null:
    // none).
    const LinkStats &Stats() const { return stats_; }                         // [any]
    void SetDeviceStats(LinkStats *device, DeviceHealth *health = nullptr) {  // [poll]
        deviceStats_ = device;
        deviceHealth_ = health;
    }
    // Bytes the read thread took from an idle line: nothing asked for them.
    void NoteStray(int64_t at);  // [io]
    // The short guard after a failed exchange, and GuardTime, in ns.
    int64_t ShortGuardNs() const;                                     // [any]
    int64_t GuardNs() const { return int64_t{GuardTime} * 1000000; }  // [any]

    ExchangeTimes LastExchange() const { return times_; }  // [poll]
    // Frames written whole since the port was opened.
    uint64_t FramesWritten() const { return framesWritten_.load(std::memory_order_relaxed); }  // [any]

    // Line settings, filled in by the caller before Open.
    uint8_t COM_Num = 1;
    PortProtocol Protocol = PortProtocol::Modbus;
    uint32_t Speed = 9600;
    uint8_t Parity = 0;       // 0 none, 1 odd, 2 even, 3 mark, 4 space
    uint8_t StopBits = 0;     // 0 one, 1 one and a half, 2 two
    uint16_t WaitTime = 750;  // ms
    // After an exchange that brought no good reply, how long the line must
    // have been quiet before the same instrument is asked again (ms); see
    // the late-reply guard in Send.
    uint16_t GuardTime = kDefaultGuardTime;
    // Demotion of a device that does not answer (see DeviceHealth): failed
    // exchanges in a row before it (0: never), and seconds between probes.
    uint16_t DemoteAfter = DeviceHealth::kDefaultDemoteAfter;
    uint16_t DemotePeriod = DeviceHealth::kDefaultDemotePeriodS;
    static constexpr uint16_t kDefaultGuardTime = 1000;

    int hPort = -1;        // the open tty; guarded by ioLock_
    bool ReplyOk = false;  // [poll]
    DrvBoundSend pSend{};
    DrvBoundReceipt pReceipt{};

    uint8_t SendBuf[kBufSize] = {};    // [poll]
    uint8_t ReplyBuf[kBufSize] = {};   // bufLock_
    uint8_t ReadChunk[kBufSize] = {};  // the read thread's alone
    uint8_t ReadBuf[kBufSize] = {};    // the polling thread's alone
    int32_t ReplyLen = 0;              // bufLock_
    int32_t ExpectLen = 240;           // bufLock_
    int32_t SendLen = 0;               // [poll]
    std::atomic<bool> Sent{false};     // the last frame was written whole
    ManualResetEvent hReplyEvent;      // set when a reply is complete (or the exchange is cut short)

    std::unique_ptr<CReadThread> pReadThread;

private:
    friend class UiTurn;
    bool StopThreads();  // [ui] [poll] false when a thread could not be ended cleanly
    void WaitForUi();    // [poll] holds a new exchange back while the GUI thread waits for its turn
    // Opens and configures the tty and starts the I/O threads; the
    // operator's text of a failure in *failure. Caller holds ioLock_.
    bool OpenLine(std::string *failure);  // [ui] [poll]
    // Lets the old descriptor go and opens the path again once the pause is
    // over, logging the attempt and its outcome. Caller holds ioLock_.
    void Reconnect();  // [poll]
    // Waits until nothing has arrived for `quietNs` (at most until `limit`,
    // steady ns), reading and discarding what comes. False when the GUI
    // thread wants the port.
    bool WaitForQuietLine(int64_t quietNs, int64_t limit);  // [poll]
    // The identity a reply to SendBuf would answer to: the Modbus address,
    // or the whole line for Vega (its replies name no instrument).
    uint16_t ReplyIdentity() const;  // [poll]
    // Whether requests of `identity` wait out the guard after its failure.
    bool Held(uint16_t identity, int64_t now);  // [poll]
    // After an exchange: holds `identity` for the guard unless it answered.
    void Guard(uint16_t identity, bool good, bool answered, int64_t end);  // [poll]
    // Reads and discards what waits in the tty's queue, stamping it a stray.
    void DrainQueued();  // [poll]
    // Counts the late bytes seen since the last failed exchange, once.
    void CountLateOnce();  // [poll]
    // Send's early return without an exchange: no reply for the driver.
    uint16_t NoExchange(uint16_t status);  // [poll]
    // Writes SendBuf whole; false when it could not by `deadline`, when the
    // GUI thread wants the port, or when the line failed.
    bool WriteFrame(int64_t deadline);  // [poll]
    // Reads until the reply is complete (true), or until the deadline, the
    // GUI thread's turn or the line's failure (false).
    bool AwaitReply(int64_t deadline, uint32_t generation);  // [poll]
    // The reply's first byte in ReplyBuf: 0, or past stray bytes that came
    // before it (see ReplyComplete). Caller holds bufLock_.
    int32_t ReplyStart() const { return replyStart_; }
    // Judges the exchange that just ended and counts it. Caller holds bufLock_.
    ExchangeOutcome Judge(bool replied) const;  // [poll]
    void Count(ExchangeOutcome outcome);        // [poll]
    std::string PortName() const;               // [any]

    mutable std::mutex ioLock_;
    std::mutex readLock_;
    mutable std::mutex bufLock_;
    std::mutex turnLock_;
    std::condition_variable turnCv_;
    int uiWaiting_ = 0;   // turnLock_
    bool abort_ = false;  // bufLock_: the exchange in flight is to end now
    std::atomic<bool> open_{false};
    std::atomic<uint32_t> generation_{0};
    int64_t replyReadAt_ = 0;  // bufLock_
    ExchangeTimes times_;      // [poll]

    // A lost line and its reopening.
    std::atomic<bool> lineLost_{false};   // set by the I/O threads, cleared by a reopen
    std::atomic<bool> wantedNow_{false};  // wanted_, for readers off ioLock_
    bool wanted_ = false;                 // ioLock_: Open was asked and Close was not
    bool closedOnPurpose_ = false;        // ioLock_: Close was the last word
    bool isPty_ = false;                  // ioLock_: the open line is a pseudo-terminal
    bool lossLogged_ = false;             // ioLock_: the loss of the line was logged
    bool notFoundLogged_ = false;         // ioLock_: "Порт не найден" was logged for this loss
    std::chrono::steady_clock::time_point nextAttempt_{};  // ioLock_
    std::chrono::milliseconds pause_{kFirstReopenPause};   // ioLock_

    std::string linePath_;  // ioLock_ (written), the path of every open and reopen

    // Stray bytes: every read is stamped; bytes that made no good reply
    // (discarded before a request, read from an idle line, or a failed
    // exchange's) are stamped as strays too. An exchange that ended without
    // a clean reply leaves the line suspect for the next one.
    std::atomic<int64_t> lastRxNs_{0};
    std::atomic<int64_t> lastStrayNs_{0};
    bool lineSuspect_ = true;  // [poll]
    int64_t cleanEndNs_ = 0;   // [poll] when the last clean reply was complete

    // The late-reply guard: an identity whose last exchange failed, and when.
    struct Hold {
        uint16_t identity;
        int64_t failedAt;  // steady ns at the end of its failed exchange
    };
    std::vector<Hold> holds_;         // [poll]
    int64_t lastFailEndNs_ = 0;       // [poll] the end of the last failed exchange
    bool lateCounted_ = true;         // [poll] its late bytes were counted
    LinkStats *lateOwner_ = nullptr;  // [poll] the device of that exchange (compared, never followed)
    bool resync_ = false;             // bufLock_: stray bytes may precede the reply
    mutable int32_t replyStart_ = 0;  // bufLock_, set by ReplyComplete

    LinkStats stats_;
    LinkStats *deviceStats_ = nullptr;      // [poll]
    DeviceHealth *deviceHealth_ = nullptr;  // [poll]

    serial::WakeFd exchangeWake_;  // ends the polling thread's wait in an exchange
    std::atomic<uint64_t> framesWritten_{0};
};

// Steady-clock now in nanoseconds.
int64_t SteadyNowNs();  // [any]
