// The toolkit service: creation and destruction, identity, tags, the cache
// and client objects.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <set>
#include <sys/socket.h>
#include <unistd.h>

#include "client.h"
#include "endpoint_protocol.h"
#include "json_text.h"
#include "service_impl.h"
#include "unilog.h"
#include "variant.h"

using opctoolkit::CacheEntry;
using opctoolkit::AppendJsonString;
using opctoolkit::Client;
using opctoolkit::kLog;

namespace {

// Every live service, so that a client outliving its service never touches it.
std::mutex gServicesLock;  // taken before a service's clientLock
std::set<loService *> gServices;

constexpr uint16_t kWaitingForInitialData = 0x20;

// Texts of the identity may come cut at a fixed field size: keep what is
// valid UTF-8 and replace the rest.
std::string CleanUtf8(const std::string &s) { return Utf16ToUtf8(Utf8ToUtf16(s)); }

size_t ValueWidth(VARTYPE vt) {
    switch (vt) {
    case VT_I1:
    case VT_UI1: return 1;
    case VT_I2:
    case VT_UI2:
    case VT_BOOL: return 2;
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
    case VT_R4:
    case VT_ERROR: return 4;
    case VT_R8:
    case VT_I8:
    case VT_UI8:
    case VT_DATE:
    case VT_CY: return 8;
    default: return 0;
    }
}

bool SameValue(const VARIANT &a, const VARIANT &b) {
    if (a.vt != b.vt) return false;
    if (a.vt == VT_BSTR) {
        uint32_t la = SysStringLen(a.bstrVal), lb = SysStringLen(b.bstrVal);
        return la == lb && (la == 0 || std::memcmp(a.bstrVal, b.bstrVal, la * sizeof(OLECHAR)) == 0);
    }
    return std::memcmp(a.bytes, b.bytes, ValueWidth(a.vt)) == 0;
}

// Copies a value into the cache, keeping only the bytes of its type.
void StoreValue(VARIANT &dst, const VARIANT &src) {
    if (src.vt == VT_BSTR) {
        VariantCopy(&dst, &src);
        return;
    }
    VariantClear(&dst);
    dst.vt = src.vt;
    std::memcpy(dst.bytes, src.bytes, ValueWidth(src.vt));
}

void ReleaseSessions(loService *service, const char *why) {
    std::map<uint32_t, IUnknown *> sessions;
    {
        std::lock_guard<std::mutex> lock(service->clientLock);
        sessions.swap(service->sessions);
    }
    for (auto &[id, unk] : sessions) {
        unilog_Write(kLog, ll_INFO, "OPC UA session %u released: %s", id, why);
        unk->Release();
    }
}

}  // namespace

namespace opctoolkit {

std::string NameToUtf8(const OLECHAR *name, size_t *units) {
    size_t n = 0;
    while (name[n]) ++n;
    if (units) *units = n;
    return Utf16ToUtf8(std::u16string_view(reinterpret_cast<const char16_t *>(name), n));
}

bool ServiceAlive(loService *service) {
    std::lock_guard<std::mutex> lock(gServicesLock);
    return gServices.count(service) != 0;
}

void ClientGone(loService *service, Client *client) {
    loClientNotifyFn closed = nullptr;
    {
        std::lock_guard<std::mutex> lock(gServicesLock);
        if (!gServices.count(service)) return;
        std::lock_guard<std::mutex> clients(service->clientLock);
        auto &list = service->clients;
        list.erase(std::remove(list.begin(), list.end(), client), list.end());
        closed = service->driver.ldClientClosed;
    }
    if (closed) {
        loCaller caller{service, client};
        closed(&caller);
    }
}

void ReleaseSessionsOf(loService *service, const char *why) { ReleaseSessions(service, why); }

}  // namespace opctoolkit

int loServiceCreate(loService **service, const loDriver *driver, unsigned maxTags) {
    if (!service || !driver || maxTags == 0) return EINVAL;
    *service = nullptr;
    auto *s = new (std::nothrow) loService;
    if (!s) return ENOMEM;
    s->driver = *driver;
    s->maxTags = maxTags;
    s->entries.reserve(std::min(maxTags, 10001u));
    s->settings = opctoolkit::LoadEndpointSettings();
    s->nodeProgram = opctoolkit::FindNodeProgram(s->settings.nodePath);
    s->script = opctoolkit::FindEndpointScript();
    if (s->nodeProgram.empty()) {
        unilog_Write(kLog, ll_ERROR, "OPC UA endpoint: the Node.js program \"%s\" is not found",
                     s->settings.nodePath.empty() ? "node" : s->settings.nodePath.c_str());
        delete s;
        return ENOENT;
    }
    if (s->script.empty()) {
        unilog_Write(kLog, ll_ERROR, "OPC UA endpoint: the endpoint script endpoint.js is not found");
        delete s;
        return ENOENT;
    }
    {
        std::lock_guard<std::mutex> lock(gServicesLock);
        gServices.insert(s);
    }
    s->reader = std::thread(opctoolkit::ReaderMain, s);
    int err;
    pid_t pid;
    {
        std::unique_lock<std::mutex> lock(s->procLock);
        s->procWake.wait(lock, [s] { return s->spawnDone; });
        err = s->spawnError;
        pid = s->pid;
    }
    if (err != 0) {
        s->reader.join();
        unilog_Write(kLog, ll_ERROR, "OPC UA endpoint: %s %s could not be started: %s", s->nodeProgram.c_str(),
                     s->script.c_str(), std::strerror(err));
        {
            std::lock_guard<std::mutex> lock(gServicesLock);
            gServices.erase(s);
        }
        delete s;
        return err;
    }
    s->writer = std::thread(opctoolkit::WriterMain, s);
    unilog_Write(kLog, ll_INFO, "OPC UA endpoint process %d started", static_cast<int>(pid));
    *service = s;
    return 0;
}

int loServiceDestroy(loService *service) {
    if (!service || !opctoolkit::ServiceAlive(service)) return EINVAL;
    {
        std::lock_guard<std::mutex> lock(service->cacheLock);
        service->stopping = true;
        service->control.push_back(opctoolkit::proto::Frame(opctoolkit::proto::kShutdown, {}));
    }
    service->writerWake.notify_all();
    {
        // The endpoint closes its sessions and ends; a child that does not
        // end in time is killed. The reader thread reaps it, so the pid is
        // ours to signal until `exited` is set.
        std::unique_lock<std::mutex> lock(service->procLock);
        service->stopRequested = true;
        service->procWake.notify_all();
        if (!service->procWake.wait_for(lock, std::chrono::seconds(5), [service] { return service->exited; })) {
            unilog_Write(kLog, ll_WARNING, "OPC UA endpoint process %d did not end; killing it",
                         static_cast<int>(service->pid));
            if (service->pid > 0) kill(service->pid, SIGKILL);
        }
        for (int fd : service->sockets) shutdown(fd, SHUT_RDWR);
    }
    service->writer.join();
    service->reader.join();
    ReleaseSessions(service, "the service ends");
    {
        std::lock_guard<std::mutex> lock(gServicesLock);
        std::lock_guard<std::mutex> clients(service->clientLock);
        for (Client *c : service->clients)
            unilog_Write(kLog, ll_WARNING, "a client outlives its service (state %d, \"%s\")", c->State(),
                         c->Reason().c_str());
        gServices.erase(service);
    }
    for (int fd : service->sockets) close(fd);
    for (CacheEntry &e : service->entries) VariantClear(&e.value);
    unilog_Write(kLog, ll_INFO, "OPC UA endpoint of the service ended");
    delete service;
    return 0;
}

int loServiceIdentity(loService *service, const CLSID *clsid, const char *progId, const char *className,
                      const loVendorInfo *vendor) {
    if (!service || !clsid) return EINVAL;
    std::string prog = CleanUtf8(progId ? progId : "");
    std::string name = CleanUtf8(className ? className : "");
    std::string vendorText = CleanUtf8(vendor && vendor->lviInfo ? vendor->lviInfo : "");
    std::string guid = GuidToString(*clsid);

    // The server's identity and naming; the endpoint makes its URIs from the
    // class identifier alone and takes its settings from the settings file
    // itself (the SETTINGS message).
    std::string j = "{\"classId\":";
    AppendJsonString(j, guid.substr(1, 36));
    j += ",\"applicationName\":";
    AppendJsonString(j, name);
    j += ",\"progId\":";
    AppendJsonString(j, prog);
    j += ",\"productName\":";
    AppendJsonString(j, vendorText.empty() ? name : vendorText);
    j += ",\"manufacturerName\":";
    AppendJsonString(j, vendorText);
    j += ",\"softwareVersion\":";
    AppendJsonString(j, vendor ? std::to_string(vendor->lviMajor) + "." + std::to_string(vendor->lviMinor) : "");
    j += ",\"buildNumber\":";
    AppendJsonString(j, vendor ? std::to_string(vendor->lviBuild) : "");
    j += ",\"branched\":";
    j += (service->driver.ldFlags & loDF_BRANCHED_NAMES) ? "true" : "false";
    j += ",\"separator\":";
    AppendJsonString(j, std::string(1, service->driver.ldBranchSep ? service->driver.ldBranchSep : '.'));
    j += "}";
    {
        std::lock_guard<std::mutex> lock(service->cacheLock);
        service->clsid = *clsid;
        service->configJson = j;
        service->hasIdentity = true;
    }
    service->writerWake.notify_all();
    return 0;
}

int loAddRealTagW(loService *service, loTagId *ti, uint32_t realTag, const OLECHAR *name, int, int rights,
                  const VARIANT *value, int, const VARIANT *) {
    if (!service || !ti || !name || !value || !name[0]) return EINVAL;
    size_t units = 0;
    std::string utf8 = opctoolkit::NameToUtf8(name, &units);
    std::u16string key(reinterpret_cast<const char16_t *>(name), units);
    {
        std::lock_guard<std::mutex> lock(service->cacheLock);
        if (service->entries.size() >= service->maxTags) return ENOSPC;
        if (service->byName.count(key)) return EEXIST;
        CacheEntry e;
        VariantInit(&e.value);
        StoreValue(e.value, *value);
        e.name = std::move(utf8);
        e.realTag = realTag;
        e.vt = value->vt;
        e.rights = rights;
        e.quality = kWaitingForInitialData;
        service->entries.push_back(std::move(e));
        loTagId id = static_cast<loTagId>(service->entries.size());
        service->byName.emplace(std::move(key), id);
        *ti = id;
    }
    service->writerWake.notify_all();
    return 0;
}

int loCacheUpdate(loService *service, unsigned count, const loTagValue *records, const FILETIME *ts) {
    if (!service || (count && !records)) return EINVAL;
    bool any = false;
    {
        std::lock_guard<std::mutex> lock(service->cacheLock);
        const loTagId known = static_cast<loTagId>(service->entries.size());
        for (unsigned i = 0; i < count; ++i) {
            const loTagValue &r = records[i];
            if (r.tvTi == 0 || r.tvTi > known) continue;
            CacheEntry &e = service->entries[r.tvTi - 1];
            if (r.tvValue.vt != e.vt) continue;  // the tag's type is fixed; a foreign value is not served
            const FILETIME &t = ts ? *ts : r.tvTime;
            // A tag a client wrote is sent again even when its record is
            // unchanged: the endpoint shows the client's write until then.
            if (!e.resend && e.quality == r.tvQuality && e.error == r.tvError &&
                e.time.dwLowDateTime == t.dwLowDateTime && e.time.dwHighDateTime == t.dwHighDateTime &&
                SameValue(e.value, r.tvValue))
                continue;
            e.resend = false;
            StoreValue(e.value, r.tvValue);
            e.time = t;
            e.quality = r.tvQuality;
            e.error = r.tvError;
            if (!e.dirty) {
                e.dirty = true;
                service->dirty.push_back(r.tvTi);
            }
            any = true;
        }
    }
    if (any) service->writerWake.notify_all();
    return 0;
}

int loServiceFlush(loService *service, unsigned timeoutMs) {
    if (!service) return EINVAL;
    std::unique_lock<std::mutex> lock(service->cacheLock);
    if (service->endpointGone) return EPIPE;
    // A flush point behind every tag changed so far: the writer sends a PING
    // when it reaches it, and the PONG tells that the endpoint has applied
    // everything before it.
    const uint64_t seq = ++service->flushQueued;
    const uint64_t epoch = service->endpointEpoch;
    service->dirty.push_back(opctoolkit::kFlushMark);
    service->writerWake.notify_all();
    service->pongWake.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                               [&] { return service->flushDone >= seq || service->endpointEpoch != epoch; });
    if (service->flushDone >= seq) return 0;
    if (service->endpointEpoch != epoch || service->endpointGone) return EPIPE;
    return ETIMEDOUT;
}

int loClientCreate_agg(loService *service, IUnknown **client, IUnknown *outer, IUnknown **inner, int,
                       const loVendorInfo *, loClientReleaseFn release, void *releaseArg) {
    if (!service || !inner) return E_INVALIDARG;
    if (client) *client = nullptr;
    *inner = nullptr;
    auto *c = new (std::nothrow) Client(service, outer, release, releaseArg);
    if (!c) return E_OUTOFMEMORY;
    loClientNotifyFn opened;
    {
        std::lock_guard<std::mutex> lock(service->clientLock);
        service->clients.push_back(c);
        opened = service->driver.ldClientOpened;
    }
    if (client) *client = c;
    *inner = outer ? c->Inner() : static_cast<IUnknown *>(c);
    if (opened) {
        loCaller caller{service, c};
        opened(&caller);
    }
    return 0;
}

int loSetState(loService *service, IUnknown *client, int operation, int state, const char *reason) {
    if (!service) return EINVAL;
    if (operation != 1) return EINVAL;
    std::lock_guard<std::mutex> lock(service->clientLock);
    bool found = false;
    for (Client *c : service->clients) {
        if (!client || static_cast<IUnknown *>(c) == client || c->Inner() == client) {
            c->SetState(state, reason);
            found = true;
        }
    }
    return found || !client ? 0 : ENOENT;
}

opctoolkit::FlowStats opctoolkit::GetFlowStats(loService *service) {
    FlowStats f;
    std::lock_guard<std::mutex> lock(service->cacheLock);
    f.dirty = service->dirty.size();
    f.control = service->control.size();
    f.inFlightBytes = service->inFlightBytes;
    f.maxInFlightBytes = service->maxInFlightBytes;
    f.frames = service->framesSent;
    return f;
}

int loServiceCounters(loService *service, uint64_t *valuesSent, uint64_t *tagsDefined) {
    if (!service) return EINVAL;
    std::lock_guard<std::mutex> lock(service->cacheLock);
    if (valuesSent) *valuesSent = service->valuesSent;
    if (tagsDefined) *tagsDefined = service->tagsDefined;
    return 0;
}
