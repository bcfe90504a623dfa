// The service's two I/O threads: the reader starts the endpoint process,
// takes its messages (sessions, writes, logs, acknowledgements) and reaps
// it; the writer sends the identity, the answers, the tags and the changed
// values, the values within the window the endpoint's acknowledgements
// leave (service_impl.h).
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "endpoint_protocol.h"
#include "service_impl.h"
#include "unilog.h"
#include "variant.h"

namespace opctoolkit {

namespace {

using proto::Frame;
using proto::In;
using proto::Out;

constexpr uint32_t kGood = 0x00000000;
constexpr uint32_t kBadInternalError = 0x80020000;
constexpr uint32_t kBadNodeIdUnknown = 0x80340000;
constexpr uint32_t kBadNotWritable = 0x803B0000;
constexpr uint32_t kBadTypeMismatch = 0x80740000;
constexpr uint32_t kBadOutOfRange = 0x803C0000;

bool SendAll(int fd, const std::string &bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

void Enqueue(loService *s, std::string frame) {
    {
        std::lock_guard<std::mutex> lock(s->cacheLock);
        s->control.push_back(std::move(frame));
    }
    s->writerWake.notify_all();
}

void OpenSession(loService *s, uint32_t id, const std::string &user) {
    CLSID clsid;
    {
        std::lock_guard<std::mutex> lock(s->cacheLock);
        clsid = s->clsid;
    }
    IUnknown *client = nullptr;
    HRESULT hr;
    {
        CoCallScope call(user);
        IClassFactory *factory = nullptr;
        hr = CoGetClassObject(clsid, CLSCTX_LOCAL_SERVER, nullptr, IID_IClassFactory,
                              reinterpret_cast<void **>(&factory));
        if (SUCCEEDED(hr)) {
            hr = factory->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void **>(&client));
            factory->Release();
        }
    }
    if (FAILED(hr) || !client) {
        unilog_Write(kLog, ll_MESSAGE, "OPC UA session %u <%s> refused: %!e", id,
                     user.empty() ? "anonymous" : user.c_str(), hr);
        Out p;
        p.U32(id);
        Enqueue(s, Frame(proto::kSessionReject, p.Bytes()));
        return;
    }
    IUnknown *previous = nullptr;
    {
        std::lock_guard<std::mutex> lock(s->clientLock);
        auto &slot = s->sessions[id];
        previous = slot;
        slot = client;
    }
    if (previous) previous->Release();
}

void CloseSession(loService *s, uint32_t id) {
    IUnknown *client = nullptr;
    {
        std::lock_guard<std::mutex> lock(s->clientLock);
        auto it = s->sessions.find(id);
        if (it == s->sessions.end()) return;
        client = it->second;
        s->sessions.erase(it);
    }
    client->Release();
}

// The answer to a client's write. A write the program took makes the tag's
// next update go to the endpoint whatever it holds, so that the program's
// quality and time replace the client's; the answer is queued under the same
// lock, and answers go out before values, so that update always reaches
// the endpoint after the answer that makes it show the client's value.
void AnswerWrite(loService *s, uint32_t request, uint32_t status, loTagId accepted) {
    Out p;
    p.U32(request);
    p.U32(status);
    {
        std::lock_guard<std::mutex> lock(s->cacheLock);
        if (accepted) s->entries[accepted - 1].resend = true;
        s->control.push_back(Frame(proto::kWriteResult, p.Bytes()));
    }
    s->writerWake.notify_all();
}

uint32_t WriteTag(loService *s, uint32_t sessionId, loTagId id, VARIANT *value) {
    uint32_t realTag;
    int rights;
    VARTYPE vt;
    {
        std::lock_guard<std::mutex> lock(s->cacheLock);
        if (id == 0 || id > s->entries.size()) return kBadNodeIdUnknown;
        const CacheEntry &e = s->entries[id - 1];
        realTag = e.realTag;
        rights = e.rights;
        vt = e.vt;
    }
    if (!(rights & loAR_WRITABLE) || !s->driver.ldWriteTags) return kBadNotWritable;
    if (value->vt != vt) return kBadTypeMismatch;
    IUnknown *client = nullptr;
    {
        // Sessions change only on this thread, so the reference stays valid
        // for the call without taking one of our own.
        std::lock_guard<std::mutex> lock(s->clientLock);
        auto it = s->sessions.find(sessionId);
        if (it != s->sessions.end()) client = it->second;
    }
    loCaller caller{s, client};
    loWriteItem item{realTag, id, S_OK};
    s->driver.ldWriteTags(&caller, 1, &item, value);
    if (item.tpError == S_OK) {
        // The endpoint shows the written value once it has the answer; the
        // cache holds it too, so that values sent before the program's next
        // update (which is sent whatever it holds: AnswerWrite) carry it.
        std::lock_guard<std::mutex> lock(s->cacheLock);
        CacheEntry &e = s->entries[id - 1];
        VariantCopy(&e.value, value);
        return kGood;
    }
    if (item.tpError == DISP_E_TYPEMISMATCH) return kBadTypeMismatch;
    if (item.tpError == E_INVALIDARG) return kBadOutOfRange;
    return kBadInternalError;
}

void Dispatch(loService *s, uint8_t type, const char *payload, size_t size) {
    In in(payload, size);
    switch (type) {
    case proto::kReady: unilog_Write(kLog, ll_MESSAGE, "OPC UA endpoint listening at %s", in.Rest().c_str()); break;
    case proto::kLog: {
        uint8_t level = ll_MESSAGE;
        in.U8(&level);
        if (level < ll_ERROR || level > ll_TRACE) level = ll_MESSAGE;
        unilog_Write(kLog, level, "endpoint: %s", in.Rest().c_str());
        break;
    }
    case proto::kFatal: unilog_Write(kLog, ll_ERROR, "OPC UA endpoint could not start: %s", in.Rest().c_str()); break;
    case proto::kSessionOpen: {
        uint32_t id = 0;
        if (in.U32(&id)) OpenSession(s, id, in.Rest());
        break;
    }
    case proto::kSessionClose: {
        uint32_t id = 0;
        if (in.U32(&id)) CloseSession(s, id);
        break;
    }
    case proto::kWrite: {
        uint32_t request = 0, session = 0, tag = 0;
        VARIANT value;
        VariantInit(&value);
        uint32_t status = kBadTypeMismatch;
        if (in.U32(&request) && in.U32(&session) && in.U32(&tag)) {
            if (in.Value(&value)) status = WriteTag(s, session, tag, &value);
            VariantClear(&value);
            AnswerWrite(s, request, status, status == kGood ? tag : 0);
        }
        break;
    }
    case proto::kPong: {
        // The endpoint has applied everything sent before this token: the
        // frames it acknowledges leave the window, their flush points are done.
        uint32_t token = 0;
        if (in.U32(&token)) {
            {
                std::lock_guard<std::mutex> lock(s->cacheLock);
                if (static_cast<int32_t>(token - s->lastPong) > 0) s->lastPong = token;
                while (!s->inFlight.empty() && static_cast<int32_t>(token - s->inFlight.front().token) >= 0) {
                    const InFlight &f = s->inFlight.front();
                    s->inFlightBytes -= f.bytes;
                    if (f.flushSeq > s->flushDone) s->flushDone = f.flushSeq;
                    s->inFlight.pop_front();
                }
            }
            s->writerWake.notify_all();
            s->pongWake.notify_all();
        }
        break;
    }
    default: unilog_Write(kLog, ll_WARNING, "OPC UA endpoint sent an unknown message %u", type);
    }
}

std::string ExitText(int status) {
    if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return std::string("signal ") + strsignal(WTERMSIG(status));
    return "status " + std::to_string(status);
}

}  // namespace

namespace {

// Reads and dispatches the endpoint's messages until end of file.
void ReadMessages(loService *s, const SpawnedEndpoint &child) {
    std::string buffer;
    char chunk[65536];
    for (;;) {
        ssize_t n = recv(child.socket, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        buffer.append(chunk, static_cast<size_t>(n));
        size_t pos = 0;
        while (buffer.size() - pos >= 5) {
            uint32_t len;
            std::memcpy(&len, buffer.data() + pos, 4);
            if (len == 0 || len > proto::kMaxFrame) {
                unilog_Write(kLog, ll_ERROR, "OPC UA endpoint sent a malformed frame; stopping it");
                kill(child.pid, SIGKILL);
                return;
            }
            if (buffer.size() - pos - 4 < len) break;
            Dispatch(s, static_cast<uint8_t>(buffer[pos + 4]), buffer.data() + pos + 5, len - 1);
            pos += 4 + len;
        }
        buffer.erase(0, pos);
    }
}

// A new endpoint process gets everything anew: identity, tags, every value.
void ResetForNewEndpoint(loService *s, int socket) {
    {
        std::lock_guard<std::mutex> lock(s->cacheLock);
        s->socket = socket;
        s->endpointGone = false;
        s->configSent = false;
        s->defined = 0;
        s->dirty.clear();  // flush points too: their callers were told EPIPE
        s->flushSent = s->flushQueued;
        for (size_t i = 0; i < s->entries.size(); ++i) {
            s->entries[i].dirty = true;
            s->dirty.push_back(static_cast<loTagId>(i + 1));
        }
        s->inFlight.clear();  // the old process answers nothing more
        s->inFlightBytes = 0;
        if (!s->stopping) s->control.clear();  // answers meant for the old process
    }
    s->writerWake.notify_all();
}

}  // namespace

void ReaderMain(loService *s) {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    bool first = true;
    int delaySeconds = 1;
    for (;;) {
        SpawnedEndpoint child;
        int err;
        {
            // Deciding to start a process and recording it is one step, so a
            // stopping service never misses a process started meanwhile.
            std::lock_guard<std::mutex> lock(s->procLock);
            if (!first && s->stopRequested) break;
            err = SpawnEndpoint(s->nodeProgram, s->script, &child);
            if (first) {
                s->spawnDone = true;
                s->spawnError = err;
            }
            s->pid = err == 0 ? child.pid : -1;
            s->exited = err != 0;
            if (err == 0) {
                s->sockets.push_back(child.socket);
                if (first) {
                    std::lock_guard<std::mutex> cache(s->cacheLock);
                    s->socket = child.socket;
                }
            }
        }
        s->procWake.notify_all();
        if (err != 0 && first) break;
        auto startedAt = std::chrono::steady_clock::now();
        int status = 0;
        if (err == 0) {
            if (!first) {
                ResetForNewEndpoint(s, child.socket);
                unilog_Write(kLog, ll_MESSAGE, "OPC UA endpoint process %d started anew", static_cast<int>(child.pid));
            }
            ReadMessages(s, child);
            while (waitpid(child.pid, &status, 0) < 0 && errno == EINTR) {
            }
        } else {
            unilog_Write(kLog, ll_ERROR, "OPC UA endpoint could not be started again: %s", std::strerror(err));
        }
        bool expected;
        {
            std::lock_guard<std::mutex> lock(s->cacheLock);
            s->endpointGone = true;
            ++s->endpointEpoch;
            expected = s->stopping;
        }
        s->writerWake.notify_all();
        s->pongWake.notify_all();
        {
            std::lock_guard<std::mutex> lock(s->procLock);
            s->exited = true;
        }
        s->procWake.notify_all();
        ReleaseSessionsOf(s, "the endpoint ended");
        first = false;
        if (expected) {
            if (err == 0)
                unilog_Write(kLog, ll_DEBUG, "OPC UA endpoint process %d ended (%s)", static_cast<int>(child.pid),
                             ExitText(status).c_str());
            break;
        }
        // A process that ran a while restarts after a second; one that keeps
        // failing waits longer each time, up to half a minute.
        if (std::chrono::steady_clock::now() - startedAt > std::chrono::seconds(60)) delaySeconds = 1;
        if (err == 0)
            unilog_Write(kLog, ll_ERROR,
                         "OPC UA endpoint process %d ended unexpectedly (%s); starting it again in %d s",
                         static_cast<int>(child.pid), ExitText(status).c_str(), delaySeconds);
        std::unique_lock<std::mutex> lock(s->procLock);
        if (s->procWake.wait_for(lock, std::chrono::seconds(delaySeconds), [s] { return s->stopRequested; })) break;
        delaySeconds = std::min(delaySeconds * 2, 30);
    }
    CoUninitialize();
}

namespace {

// A PING after what out holds so far, and what its PONG will acknowledge.
// [writer, cacheLock held]
void AppendPing(loService *s, std::string &out, size_t bytes, uint64_t flushSeq) {
    const uint32_t token = s->nextPing++;
    Out p;
    p.U32(token);
    out += Frame(proto::kPing, p.Bytes());
    s->inFlight.push_back(InFlight{token, bytes, flushSeq});
    s->inFlightBytes += bytes;
    s->maxInFlightBytes = std::max(s->maxInFlightBytes, s->inFlightBytes);
}

// The tags not yet defined, in frames of kFrameRecords. [writer, cacheLock held]
void AppendDefines(loService *s, std::string &out) {
    while (s->defined < s->entries.size()) {
        size_t end = std::min(s->entries.size(), s->defined + kFrameRecords);
        Out p;
        p.U32(static_cast<uint32_t>(end - s->defined));
        for (size_t i = s->defined; i < end; ++i) {
            const CacheEntry &e = s->entries[i];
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
        s->tagsDefined += end - s->defined;
        s->defined = end;
    }
}

// The changed tags from the front of the dirty queue while the window has
// room, each VALUES frame followed by its PING; a flush point becomes a
// PING of its own. [writer, cacheLock held]
void AppendValues(loService *s, std::string &out) {
    while (!s->dirty.empty()) {
        if (s->dirty.front() == kFlushMark) {
            s->dirty.pop_front();
            AppendPing(s, out, 0, ++s->flushSent);
            continue;
        }
        if (s->inFlightBytes >= kWindowBytes) return;
        Out records;
        uint32_t n = 0;
        while (n < kFrameRecords && records.Size() < kFrameBytes && !s->dirty.empty() &&
               s->dirty.front() != kFlushMark) {
            const loTagId id = s->dirty.front();
            s->dirty.pop_front();
            CacheEntry &e = s->entries[id - 1];
            e.dirty = false;
            uint32_t status = loQualityToStatusCode(e.quality);
            bool null = (status & 0xC0000000u) == 0x80000000u || loDataTypeOf(e.vt) == 24;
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
        s->valuesSent += n;
        ++s->framesSent;
        AppendPing(s, out, out.size() - before, 0);
    }
}

}  // namespace

void WriterMain(loService *s) {
    for (;;) {
        std::string out;
        bool last = false;
        int socket = -1;
        {
            std::unique_lock<std::mutex> lock(s->cacheLock);
            s->writerWake.wait(lock, [s] {
                if (s->endpointGone) return s->stopping;  // a new process may come; nothing to send meanwhile
                if (s->stopping) return !s->control.empty();
                if (!s->configSent) return s->hasIdentity;
                return !s->control.empty() || s->defined < s->entries.size() ||
                       (!s->dirty.empty() && (s->dirty.front() == kFlushMark || s->inFlightBytes < kWindowBytes));
            });
            if (s->endpointGone) break;
            socket = s->socket;
            if (s->hasIdentity && !s->configSent) {
                out += Frame(proto::kConfig, s->configJson);
                s->configSent = true;
            }
            // Answers first: a write's answer precedes the update that
            // follows it (AnswerWrite).
            if (s->configSent || s->stopping) {
                while (!s->control.empty()) {
                    out += s->control.front();
                    s->control.pop_front();
                }
                last = s->stopping;
            }
            if (s->configSent && !s->stopping) {
                AppendDefines(s, out);
                AppendValues(s, out);
            }
        }
        // The socket blocks while the endpoint does not read, with no lock
        // held: the cache goes on taking updates meanwhile. A failed send
        // means the process is going; the reader sees it end and, unless the
        // service stops, starts a new one that gets everything.
        bool sent = out.empty() || SendAll(socket, out);
        if (last) break;
        if (!sent) {
            std::lock_guard<std::mutex> lock(s->cacheLock);
            if (s->stopping) break;
        }
    }
}

}  // namespace opctoolkit
