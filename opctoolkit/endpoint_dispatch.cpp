// The link to the endpoint: the writer thread that sends the identity, the
// answers, the tags and the changed values (the values within the window
// the endpoint's acknowledgements leave), and the routing of the endpoint's
// messages: sessions, writes, logs, acknowledgements.
#include "endpoint_dispatch.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>

#include "endpoint_protocol.h"
#include "service_impl.h"
#include "utf8_text.h"
#include "unilog.h"
#include "variant.h"

namespace opctoolkit {

using proto::Frame;
using proto::In;
using proto::Out;

// ---- the service's side [any] ----------------------------------------------

void EndpointDispatch::StartWriter() { writer_ = std::thread(&EndpointDispatch::WriterMain, this); }

void EndpointDispatch::JoinWriter() {
    if (writer_.joinable()) writer_.join();
}

void EndpointDispatch::SetIdentity(const CLSID &clsid, std::string configJson) {
    {
        std::lock_guard<std::mutex> lock(lock_);
        clsid_ = clsid;
        configJson_ = std::move(configJson);
        hasIdentity_ = true;
    }
    writerWake_.notify_all();
}

int EndpointDispatch::AddTag(std::u16string key, std::string name, uint32_t realTag, int rights, const VARIANT &value,
                             loTagId *id) {
    int err;
    {
        std::lock_guard<std::mutex> lock(lock_);
        err = cache_.Add(std::move(key), std::move(name), realTag, rights, value, id);
    }
    if (err == 0) writerWake_.notify_all();
    return err;
}

void EndpointDispatch::Update(unsigned count, const loTagValue *records, const FILETIME *ts) {
    bool any;
    {
        std::lock_guard<std::mutex> lock(lock_);
        any = cache_.Update(count, records, ts);
    }
    if (any) writerWake_.notify_all();
}

int EndpointDispatch::Flush(unsigned timeoutMs) {
    std::unique_lock<std::mutex> lock(lock_);
    if (endpointGone_) return EPIPE;
    // A flush point behind every tag changed so far: the writer sends a PING
    // when it reaches it, and the PONG tells that the endpoint has applied
    // everything before it.
    const uint64_t seq = ++flushQueued_;
    const uint64_t epoch = endpointEpoch_;
    cache_.Dirty().push_back(kFlushMark);
    writerWake_.notify_all();
    pongWake_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                       [&] { return flushDone_ >= seq || endpointEpoch_ != epoch; });
    if (flushDone_ >= seq) return 0;
    if (endpointEpoch_ != epoch || endpointGone_) return EPIPE;
    return ETIMEDOUT;
}

void EndpointDispatch::Shutdown() {
    {
        std::lock_guard<std::mutex> lock(lock_);
        stopping_ = true;
        control_.push_back(Frame(proto::kShutdown, {}));
    }
    writerWake_.notify_all();
}

void EndpointDispatch::Counters(uint64_t *valuesSent, uint64_t *tagsDefined) {
    std::lock_guard<std::mutex> lock(lock_);
    if (valuesSent) *valuesSent = valuesSent_;
    if (tagsDefined) *tagsDefined = tagsDefined_;
}

FlowStats EndpointDispatch::Stats() {
    FlowStats f;
    std::lock_guard<std::mutex> lock(lock_);
    f.dirty = cache_.Dirty().size();
    f.control = control_.size();
    f.inFlightBytes = inFlightBytes_;
    f.maxInFlightBytes = maxInFlightBytes_;
    f.frames = framesSent_;
    return f;
}

namespace {

// A process that listened this long and then ended starts a new count of
// ends in a row: it had served.
constexpr std::chrono::seconds kServedLongEnough{60};

}  // namespace

loEndpointState EndpointDispatch::State() {
    loEndpointState s{};
    std::lock_guard<std::mutex> lock(lock_);
    s.esEndsInRow = endsInRow_;
    if (!fatal_.empty()) {
        s.esState = loES_FAILING;
        CopyUtf8Text(fatal_, s.esText, sizeof s.esText);
    } else if (listening_) {
        s.esState = loES_LISTENING;
        CopyUtf8Text(urls_, s.esText, sizeof s.esText);
    } else {
        s.esState = processRunning_ ? loES_STARTING : loES_RESTARTING;
        CopyUtf8Text(lastEnd_, s.esText, sizeof s.esText);
    }
    return s;
}

bool EndpointDispatch::Listening() {
    std::lock_guard<std::mutex> lock(lock_);
    return listening_;
}

// ---- the endpoint's processes [supervisor thread] --------------------------

void EndpointDispatch::Started(const SpawnedEndpoint &child, bool first) {
    {
        std::lock_guard<std::mutex> lock(lock_);
        socket_ = child.socket;
        processRunning_ = true;
        if (first) return;
        // A new endpoint process gets everything anew: identity, tags, every value.
        endpointGone_ = false;
        configSent_ = false;
        defined_ = 0;
        cache_.QueueAll();  // drops the flush points too: their callers were told EPIPE
        flushSent_ = flushQueued_;
        inFlight_.clear();  // the old process answers nothing more
        inFlightBytes_ = 0;
        if (!stopping_) control_.clear();  // answers meant for the old process
    }
    writerWake_.notify_all();
}

std::chrono::milliseconds EndpointDispatch::Unanswered() {
    std::lock_guard<std::mutex> lock(lock_);
    if (!listening_ || inFlight_.empty()) return std::chrono::milliseconds(0);
    // A PING sent before the endpoint listened waited for its start.
    const auto since = std::max(inFlight_.front().sentAt, listeningSince_);
    const auto now = std::chrono::steady_clock::now();
    return now > since ? std::chrono::duration_cast<std::chrono::milliseconds>(now - since)
                       : std::chrono::milliseconds(0);
}

bool EndpointDispatch::Serve(const SpawnedEndpoint &child) {
    std::string buffer;
    char chunk[65536];
    // The socket is watched at least once a second while the watchdog runs.
    const int pollMs = watchdog_.count() > 0 ? static_cast<int>(std::min<long long>(1000, watchdog_.count() / 4)) : -1;
    for (;;) {
        if (watchdog_.count() > 0) {
            const std::chrono::milliseconds owed = Unanswered();
            if (owed >= watchdog_) {
                unilog_Write(kLog, ll_ERROR,
                             "OPC UA endpoint process %d has not answered for %lld ms; it is taken for hung and "
                             "killed",
                             static_cast<int>(child.pid), static_cast<long long>(owed.count()));
                return false;
            }
            pollfd p{child.socket, POLLIN, 0};
            const int ready = poll(&p, 1, pollMs);
            if (ready == 0 || (ready < 0 && errno == EINTR)) continue;
        }
        ssize_t n = recv(child.socket, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return true;
        buffer.append(chunk, static_cast<size_t>(n));
        size_t pos = 0;
        while (buffer.size() - pos >= 5) {
            uint32_t len;
            std::memcpy(&len, buffer.data() + pos, 4);
            if (len == 0 || len > proto::kMaxFrame) {
                unilog_Write(kLog, ll_ERROR, "OPC UA endpoint sent a malformed frame; stopping it");
                return false;
            }
            if (buffer.size() - pos - 4 < len) break;
            Route(static_cast<uint8_t>(buffer[pos + 4]), buffer.data() + pos + 5, len - 1);
            pos += 4 + len;
        }
        buffer.erase(0, pos);
    }
}

bool EndpointDispatch::Ended(const std::string &how) {
    bool expected;
    {
        std::lock_guard<std::mutex> lock(lock_);
        endpointGone_ = true;
        ++endpointEpoch_;
        expected = stopping_;
        if (!expected) {
            const bool served = listening_ && std::chrono::steady_clock::now() - listeningSince_ >= kServedLongEnough;
            endsInRow_ = served ? 1 : endsInRow_ + 1;
            lastEnd_ = how;
        }
        processRunning_ = false;
        listening_ = false;
    }
    writerWake_.notify_all();
    pongWake_.notify_all();
    return expected;
}

void EndpointDispatch::Released() { sessions_.ReleaseAll("the endpoint ended"); }

void EndpointDispatch::Route(uint8_t type, const char *payload, size_t size) {
    In in(payload, size);
    switch (type) {
    case proto::kReady: {
        const std::string text = in.Rest();
        std::string urls;
        if (proto::ReadyUrls(text, &urls))
            unilog_Write(kLog, ll_MESSAGE, "OPC UA endpoint listening at %s", urls.c_str());
        else
            unilog_Write(kLog, ll_WARNING, "OPC UA endpoint sent a malformed READY message: %s", text.c_str());
        std::lock_guard<std::mutex> lock(lock_);
        listening_ = true;
        listeningSince_ = std::chrono::steady_clock::now();
        urls_ = urls;
        fatal_.clear();
        break;
    }
    case proto::kLog: {
        uint8_t level = ll_MESSAGE;
        in.U8(&level);
        if (level < ll_ERROR || level > ll_TRACE) level = ll_MESSAGE;
        unilog_Write(kLog, level, "endpoint: %s", in.Rest().c_str());
        break;
    }
    case proto::kFatal: {
        std::string why = in.Rest();
        unilog_Write(kLog, ll_ERROR, "OPC UA endpoint could not start: %s", why.c_str());
        std::lock_guard<std::mutex> lock(lock_);
        fatal_ = why.empty() ? std::string("the endpoint cannot serve") : std::move(why);
        break;
    }
    case proto::kSessionOpen: {
        uint32_t id = 0;
        if (in.U32(&id)) OpenSession(id, in.Rest());
        break;
    }
    case proto::kSessionClose: {
        uint32_t id = 0;
        if (in.U32(&id)) sessions_.Close(id);
        break;
    }
    case proto::kWrite: {
        uint32_t request = 0, session = 0, tag = 0;
        VARIANT value;
        VariantInit(&value);
        uint32_t status = kUaBadTypeMismatch;
        if (in.U32(&request) && in.U32(&session) && in.U32(&tag)) {
            if (in.Value(&value)) status = WriteTag(session, tag, &value);
            VariantClear(&value);
            AnswerWrite(request, status, status == kUaGood ? tag : 0);
        }
        break;
    }
    case proto::kPong: {
        uint32_t token = 0;
        if (in.U32(&token)) Acknowledge(token);
        break;
    }
    default: unilog_Write(kLog, ll_WARNING, "OPC UA endpoint sent an unknown message %u", type);
    }
}

void EndpointDispatch::OpenSession(uint32_t id, const std::string &user) {
    CLSID clsid;
    {
        std::lock_guard<std::mutex> lock(lock_);
        clsid = clsid_;
    }
    if (sessions_.Open(id, user, clsid)) return;
    Out p;
    p.U32(id);
    Enqueue(Frame(proto::kSessionReject, p.Bytes()));
}

uint32_t EndpointDispatch::WriteTag(uint32_t sessionId, loTagId id, VARIANT *value) {
    WritableTag tag;
    {
        std::lock_guard<std::mutex> lock(lock_);
        if (!cache_.Known(id)) return kUaBadNodeIdUnknown;
        const CacheEntry &e = cache_.Entry(id);
        tag = WritableTag{id, e.realTag, e.rights, e.vt};
    }
    const uint32_t status = sessions_.Write(sessionId, tag, value);
    if (status == kUaGood) {
        // The endpoint shows the written value once it has the answer; the
        // cache holds it too, so that values sent before the program's next
        // update (which is sent whatever it holds: AnswerWrite) carry it.
        std::lock_guard<std::mutex> lock(lock_);
        VariantCopy(&cache_.Entry(id).value, value);
    }
    return status;
}

// The answer to a client's write. A write the program took makes the tag's
// next update go to the endpoint whatever it holds, so that the program's
// quality and time replace the client's; the answer is queued under the same
// lock, and answers go out before values, so that update always reaches
// the endpoint after the answer that makes it show the client's value.
void EndpointDispatch::AnswerWrite(uint32_t request, uint32_t status, loTagId accepted) {
    Out p;
    p.U32(request);
    p.U32(status);
    {
        std::lock_guard<std::mutex> lock(lock_);
        if (accepted) cache_.Entry(accepted).resend = true;
        control_.push_back(Frame(proto::kWriteResult, p.Bytes()));
    }
    writerWake_.notify_all();
}

// The endpoint has applied everything sent before this token: the frames it
// acknowledges leave the window, their flush points are done.
void EndpointDispatch::Acknowledge(uint32_t token) {
    {
        std::lock_guard<std::mutex> lock(lock_);
        if (static_cast<int32_t>(token - lastPong_) > 0) lastPong_ = token;
        while (!inFlight_.empty() && static_cast<int32_t>(token - inFlight_.front().token) >= 0) {
            const InFlight &f = inFlight_.front();
            inFlightBytes_ -= f.bytes;
            if (f.flushSeq > flushDone_) flushDone_ = f.flushSeq;
            inFlight_.pop_front();
        }
    }
    writerWake_.notify_all();
    pongWake_.notify_all();
}

void EndpointDispatch::Enqueue(std::string frame) {
    {
        std::lock_guard<std::mutex> lock(lock_);
        control_.push_back(std::move(frame));
    }
    writerWake_.notify_all();
}

// ---- the writer [writer thread] --------------------------------------------

// A PING after what out holds so far, and what its PONG will acknowledge.
void EndpointDispatch::AppendPing(std::string &out, size_t bytes, uint64_t flushSeq) {
    const uint32_t token = nextPing_++;
    Out p;
    p.U32(token);
    out += Frame(proto::kPing, p.Bytes());
    lastPingAt_ = std::chrono::steady_clock::now();
    inFlight_.push_back(InFlight{token, lastPingAt_, bytes, flushSeq});
    inFlightBytes_ += bytes;
    maxInFlightBytes_ = std::max(maxInFlightBytes_, inFlightBytes_);
}

// The tags not yet defined, in frames of kFrameRecords.
void EndpointDispatch::AppendDefines(std::string &out) {
    static_assert(int{loAR_READABLE} == int{proto::kAccessRead} && int{loAR_WRITABLE} == int{proto::kAccessWrite},
                  "a tag's rights travel as they are");
    while (defined_ < cache_.Size()) {
        size_t end = std::min(cache_.Size(), defined_ + kFrameRecords);
        Out p;
        p.U32(static_cast<uint32_t>(end - defined_));
        for (size_t i = defined_; i < end; ++i) {
            const CacheEntry &e = cache_.At(i);
            p.U32(static_cast<uint32_t>(i + 1));
            p.U16(e.vt);
            p.U16(static_cast<uint16_t>(loDataTypeOf(e.vt)));
            p.U8(static_cast<uint8_t>(e.rights));
            p.U8(0);
            size_t len = std::min<size_t>(e.name.size(), 0xFFFF);
            p.U16(static_cast<uint16_t>(len));
            p.Raw(e.name.data(), len);
        }
        out += Frame(proto::kDefine, p.Bytes());
        tagsDefined_ += end - defined_;
        defined_ = end;
    }
}

// The changed tags from the front of the dirty queue while the window has
// room, each VALUES frame followed by its PING; a flush point becomes a
// PING of its own.
void EndpointDispatch::AppendValues(std::string &out) {
    DirtyQueue &dirty = cache_.Dirty();
    while (!dirty.empty()) {
        if (dirty.front() == kFlushMark) {
            dirty.pop_front();
            AppendPing(out, 0, ++flushSent_);
            continue;
        }
        if (inFlightBytes_ >= kWindowBytes) return;
        Out records;
        uint32_t n = 0;
        while (n < kFrameRecords && records.Size() < kFrameBytes && !dirty.empty() && dirty.front() != kFlushMark) {
            const loTagId id = dirty.front();
            dirty.pop_front();
            CacheEntry &e = cache_.Entry(id);
            e.dirty = false;
            uint32_t status = loQualityToStatusCode(e.quality);
            bool null = (status & 0xC0000000u) == 0x80000000u || loDataTypeOf(e.vt) == proto::kBaseDataType;
            records.U32(id);
            records.U32(status);
            records.U32(e.time.dwLowDateTime);
            records.U32(e.time.dwHighDateTime);
            records.Value(e.value, null);
            ++n;
        }
        const size_t before = out.size();
        const uint32_t len = static_cast<uint32_t>(1 + 4 + records.Size());
        out.append(reinterpret_cast<const char *>(&len), 4);
        out.push_back(static_cast<char>(proto::kValues));
        out.append(reinterpret_cast<const char *>(&n), 4);
        out += records.Bytes();
        valuesSent_ += n;
        ++framesSent_;
        AppendPing(out, out.size() - before, 0);
    }
}

void EndpointDispatch::WriterMain() {
    // A PING of the writer's own goes when none has gone for this long, so
    // that a hung endpoint shows within the watchdog's limit even when no
    // value changes.
    const auto lifeSign = watchdog_ / 3;
    for (;;) {
        std::string out;
        bool last = false;
        int socket = -1;
        {
            std::unique_lock<std::mutex> lock(lock_);
            auto work = [this] {
                if (endpointGone_) return stopping_.load();  // a new process may come; nothing to send meanwhile
                if (stopping_) return !control_.empty();
                if (!configSent_) return hasIdentity_;
                const DirtyQueue &dirty = cache_.Dirty();
                return !control_.empty() || defined_ < cache_.Size() ||
                       (!dirty.empty() && (dirty.front() == kFlushMark || inFlightBytes_ < kWindowBytes));
            };
            // Only a process that has its identity answers PINGs (it starts
            // serving with it).
            if (lifeSign.count() > 0 && configSent_ && !stopping_ && !endpointGone_)
                writerWake_.wait_until(lock, lastPingAt_ + lifeSign, work);
            else
                writerWake_.wait(lock, work);
            if (endpointGone_) {
                if (stopping_) break;
                continue;  // woken for a PING while no process runs
            }
            socket = socket_;
            if (hasIdentity_ && !configSent_) {
                out += Frame(proto::kConfig, configJson_);
                configSent_ = true;
            }
            // Answers first: a write's answer precedes the update that
            // follows it (AnswerWrite).
            if (configSent_ || stopping_) {
                while (!control_.empty()) {
                    out += control_.front();
                    control_.pop_front();
                }
                last = stopping_;
            }
            if (configSent_ && !stopping_) {
                AppendDefines(out);
                AppendValues(out);
                if (lifeSign.count() > 0 && std::chrono::steady_clock::now() - lastPingAt_ >= lifeSign)
                    AppendPing(out, 0, 0);
            }
        }
        // The socket blocks while the endpoint does not read, with no lock
        // held: the cache goes on taking updates meanwhile. A failed send
        // means the process is going; the supervisor sees it end and, unless
        // the service stops, starts a new one that gets everything.
        bool sent = out.empty() || proto::SendAll(socket, out);
        if (last) break;
        if (!sent) {
            std::lock_guard<std::mutex> lock(lock_);
            if (stopping_) break;
        }
    }
}

}  // namespace opctoolkit
