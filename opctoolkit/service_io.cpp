// The service's two I/O threads: the reader starts the endpoint process,
// takes its messages (sessions, writes, logs) and reaps it; the writer
// sends the identity, the tags, the changed values and the answers.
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

constexpr size_t kBatch = 2000;

constexpr uint32_t kGood = 0x00000000;
constexpr uint32_t kBadInternalError = 0x80020000;
constexpr uint32_t kBadNodeIdUnknown = 0x80340000;
constexpr uint32_t kBadNotWritable = 0x803B0000;
constexpr uint32_t kBadTypeMismatch = 0x80740000;
constexpr uint32_t kBadOutOfRange = 0x803C0000;

bool SendAll(int fd, const std::string &bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

void Enqueue(loService *s, std::string frame)
{
    {
        std::lock_guard<std::mutex> lock(s->cacheLock);
        s->control.push_back(std::move(frame));
    }
    s->writerWake.notify_all();
}

void OpenSession(loService *s, uint32_t id, const std::string &user)
{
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
    if (previous)
        previous->Release();
}

void CloseSession(loService *s, uint32_t id)
{
    IUnknown *client = nullptr;
    {
        std::lock_guard<std::mutex> lock(s->clientLock);
        auto it = s->sessions.find(id);
        if (it == s->sessions.end())
            return;
        client = it->second;
        s->sessions.erase(it);
    }
    client->Release();
}

uint32_t WriteTag(loService *s, uint32_t sessionId, loTagId id, VARIANT *value)
{
    uint32_t realTag;
    int rights;
    VARTYPE vt;
    {
        std::lock_guard<std::mutex> lock(s->cacheLock);
        if (id == 0 || id > s->entries.size())
            return kBadNodeIdUnknown;
        const CacheEntry &e = s->entries[id - 1];
        realTag = e.realTag;
        rights = e.rights;
        vt = e.vt;
    }
    if (!(rights & loAR_WRITABLE) || !s->driver.ldWriteTags)
        return kBadNotWritable;
    if (value->vt != vt)
        return kBadTypeMismatch;
    IUnknown *client = nullptr;
    {
        // Sessions change only on this thread, so the reference stays valid
        // for the call without taking one of our own.
        std::lock_guard<std::mutex> lock(s->clientLock);
        auto it = s->sessions.find(sessionId);
        if (it != s->sessions.end())
            client = it->second;
    }
    loCaller caller{s, client};
    loWriteItem item{realTag, id, S_OK};
    s->driver.ldWriteTags(&caller, 1, &item, value);
    if (item.tpError == S_OK) {
        // The endpoint shows the written value now; the cache holds it too,
        // so that the next update of the tag is compared with what clients see.
        std::lock_guard<std::mutex> lock(s->cacheLock);
        CacheEntry &e = s->entries[id - 1];
        VariantCopy(&e.value, value);
        return kGood;
    }
    if (item.tpError == DISP_E_TYPEMISMATCH)
        return kBadTypeMismatch;
    if (item.tpError == E_INVALIDARG)
        return kBadOutOfRange;
    return kBadInternalError;
}

void Dispatch(loService *s, uint8_t type, const char *payload, size_t size)
{
    In in(payload, size);
    switch (type) {
    case proto::kReady:
        unilog_Write(kLog, ll_MESSAGE, "OPC UA endpoint listening at %s", in.Rest().c_str());
        break;
    case proto::kLog: {
        uint8_t level = ll_MESSAGE;
        in.U8(&level);
        if (level < ll_ERROR || level > ll_TRACE)
            level = ll_MESSAGE;
        unilog_Write(kLog, level, "endpoint: %s", in.Rest().c_str());
        break;
    }
    case proto::kFatal:
        unilog_Write(kLog, ll_ERROR, "OPC UA endpoint could not start: %s", in.Rest().c_str());
        break;
    case proto::kSessionOpen: {
        uint32_t id = 0;
        if (in.U32(&id))
            OpenSession(s, id, in.Rest());
        break;
    }
    case proto::kSessionClose: {
        uint32_t id = 0;
        if (in.U32(&id))
            CloseSession(s, id);
        break;
    }
    case proto::kWrite: {
        uint32_t request = 0, session = 0, tag = 0;
        VARIANT value;
        VariantInit(&value);
        uint32_t status = kBadTypeMismatch;
        if (in.U32(&request) && in.U32(&session) && in.U32(&tag)) {
            if (in.Value(&value))
                status = WriteTag(s, session, tag, &value);
            VariantClear(&value);
            Out p;
            p.U32(request);
            p.U32(status);
            Enqueue(s, Frame(proto::kWriteResult, p.Bytes()));
        }
        break;
    }
    case proto::kPong: {
        uint32_t token = 0;
        if (in.U32(&token)) {
            {
                std::lock_guard<std::mutex> lock(s->cacheLock);
                if (static_cast<int32_t>(token - s->lastPong) > 0)
                    s->lastPong = token;
            }
            s->pongWake.notify_all();
        }
        break;
    }
    default:
        unilog_Write(kLog, ll_WARNING, "OPC UA endpoint sent an unknown message %u", type);
    }
}

std::string ExitText(int status)
{
    if (WIFEXITED(status))
        return "exit status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status))
        return std::string("signal ") + strsignal(WTERMSIG(status));
    return "status " + std::to_string(status);
}

} // namespace

namespace {

// Reads and dispatches the endpoint's messages until end of file.
void ReadMessages(loService *s, const SpawnedEndpoint &child)
{
    std::string buffer;
    char chunk[65536];
    for (;;) {
        ssize_t n = recv(child.socket, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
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
            if (buffer.size() - pos - 4 < len)
                break;
            Dispatch(s, static_cast<uint8_t>(buffer[pos + 4]), buffer.data() + pos + 5, len - 1);
            pos += 4 + len;
        }
        buffer.erase(0, pos);
    }
}

// A new endpoint process gets everything anew: identity, tags, every value.
void ResetForNewEndpoint(loService *s, int socket)
{
    {
        std::lock_guard<std::mutex> lock(s->cacheLock);
        s->socket = socket;
        s->endpointGone = false;
        s->configSent = false;
        s->defined = 0;
        s->dirty.clear();
        for (size_t i = 0; i < s->entries.size(); ++i) {
            s->entries[i].dirty = true;
            s->dirty.push_back(static_cast<loTagId>(i + 1));
        }
        if (!s->stopping)
            s->control.clear(); // answers meant for the old process
    }
    s->writerWake.notify_all();
}

} // namespace

void ReaderMain(loService *s)
{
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
            if (!first && s->stopRequested)
                break;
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
        if (err != 0 && first)
            break;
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
        if (std::chrono::steady_clock::now() - startedAt > std::chrono::seconds(60))
            delaySeconds = 1;
        if (err == 0)
            unilog_Write(kLog, ll_ERROR, "OPC UA endpoint process %d ended unexpectedly (%s); starting it again in %d s",
                         static_cast<int>(child.pid), ExitText(status).c_str(), delaySeconds);
        std::unique_lock<std::mutex> lock(s->procLock);
        if (s->procWake.wait_for(lock, std::chrono::seconds(delaySeconds), [s] { return s->stopRequested; }))
            break;
        delaySeconds = std::min(delaySeconds * 2, 30);
    }
    CoUninitialize();
}

void WriterMain(loService *s)
{
    for (;;) {
        std::string out;
        bool last = false;
        int socket = -1;
        {
            std::unique_lock<std::mutex> lock(s->cacheLock);
            s->writerWake.wait(lock, [s] {
                if (s->endpointGone)
                    return s->stopping; // a new process may come; nothing to send meanwhile
                if (s->hasIdentity && !s->configSent)
                    return true;
                if (s->stopping && !s->control.empty())
                    return true;
                return s->configSent &&
                       (!s->control.empty() || s->defined < s->entries.size() || !s->dirty.empty());
            });
            if (s->endpointGone)
                break;
            socket = s->socket;
            if (s->hasIdentity && !s->configSent) {
                out += Frame(proto::kConfig, s->configJson);
                s->configSent = true;
            }
            if (s->configSent) {
                while (s->defined < s->entries.size()) {
                    size_t end = std::min(s->entries.size(), s->defined + kBatch);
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
                for (size_t start = 0; start < s->dirty.size(); start += kBatch) {
                    size_t end = std::min(s->dirty.size(), start + kBatch);
                    Out p;
                    p.U32(static_cast<uint32_t>(end - start));
                    for (size_t k = start; k < end; ++k) {
                        loTagId id = s->dirty[k];
                        CacheEntry &e = s->entries[id - 1];
                        e.dirty = false;
                        uint32_t status = loQualityToStatusCode(e.quality);
                        bool null = (status & 0xC0000000u) == 0x80000000u || loDataTypeOf(e.vt) == 24;
                        p.U32(id);
                        p.U32(status);
                        p.U32(e.time.dwLowDateTime);
                        p.U32(e.time.dwHighDateTime);
                        p.Value(e.value, null);
                    }
                    out += Frame(proto::kValues, p.Bytes());
                    s->valuesSent += end - start;
                }
                s->dirty.clear();
            }
            if (s->configSent || s->stopping) {
                while (!s->control.empty()) {
                    out += s->control.front();
                    s->control.pop_front();
                }
                last = s->stopping;
            }
        }
        // A failed send means the process is going; the reader sees it end
        // and, unless the service stops, starts a new one that gets everything.
        bool sent = out.empty() || SendAll(socket, out);
        if (last || (!sent && s->stopping))
            break;
    }
}

} // namespace opctoolkit
