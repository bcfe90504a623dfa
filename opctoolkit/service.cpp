// The toolkit service: creation and destruction, identity, tags, the cache
// and client objects. The work is done by the service's parts
// (service_impl.h); these are the lo* entry points, which return status
// codes and let no exception through.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <nlohmann/json.hpp>
#include <set>

#include "client.h"
#include "endpoint_protocol.h"
#include "service_impl.h"
#include "unilog.h"
#include "variant.h"

using opctoolkit::Client;
using opctoolkit::kLog;

namespace {

// Every live service, so that a client outliving its service never touches
// it. A function-local value, made on first use.
struct LiveServices {
    std::mutex lock;  // taken before a service's clientLock and its dispatch's lock
    std::set<loService *> services;
};

LiveServices &Live() {
    static LiveServices live;
    return live;
}

// How long a stopping endpoint may take to close its sessions and end.
constexpr std::chrono::seconds kEndpointStopWait{5};
// An endpoint that does not listen yet has no sessions to close, but may be
// deep in loading node-opcua and read nothing for seconds: it gets this
// long, then it is killed, so that a program stopped while it starts ends
// at once.
constexpr std::chrono::milliseconds kStartingEndpointStopWait{200};

void Tell(char *why, size_t size, const std::string &text) {
    if (!why || size == 0) return;
    const size_t n = std::min(text.size(), size - 1);
    std::memcpy(why, text.data(), n);
    why[n] = '\0';
}

// Texts of the identity may come cut at a fixed field size: keep what is
// valid UTF-8 and replace the rest.
std::string CleanUtf8(const std::string &s) { return Utf16ToUtf8(Utf8ToUtf16(s)); }

// The UTF-16 name of a tag as UTF-8, and its length in units.
std::string NameToUtf8(const OLECHAR *name, size_t *units) {
    size_t n = 0;
    while (name[n]) ++n;
    *units = n;
    return Utf16ToUtf8(std::u16string_view(reinterpret_cast<const char16_t *>(name), n));
}

// The server's identity and naming (the CONFIG message); the endpoint makes
// its URIs from the class identifier alone and takes its settings from the
// settings file itself (the SETTINGS message).
std::string IdentityJson(const loDriver &driver, const CLSID &clsid, const char *progId, const char *className,
                         const loVendorInfo *vendor) {
    const std::string prog = CleanUtf8(progId ? progId : "");
    const std::string name = CleanUtf8(className ? className : "");
    const std::string vendorText = CleanUtf8(vendor && vendor->lviInfo ? vendor->lviInfo : "");
    const std::string guid = GuidToString(clsid);
    const char separator = driver.ldBranchSep ? driver.ldBranchSep : '.';
    nlohmann::ordered_json j = {
        {"classId", guid.substr(1, 36)},
        {"applicationName", name},
        {"progId", prog},
        {"productName", vendorText.empty() ? name : vendorText},
        {"manufacturerName", vendorText},
        {"softwareVersion", vendor ? std::to_string(vendor->lviMajor) + "." + std::to_string(vendor->lviMinor) : ""},
        {"buildNumber", vendor ? std::to_string(vendor->lviBuild) : ""},
        {"branched", (driver.ldFlags & loDF_BRANCHED_NAMES) != 0},
        {"separator", std::string(1, separator)},
    };
    return opctoolkit::proto::JsonText(j);
}

}  // namespace

namespace opctoolkit {

bool ServiceAlive(loService *service) {
    LiveServices &live = Live();
    std::lock_guard<std::mutex> lock(live.lock);
    return live.services.count(service) != 0;
}

void ClientGone(loService *service, Client *client) {
    loClientNotifyFn closed = nullptr;
    {
        LiveServices &live = Live();
        std::lock_guard<std::mutex> lock(live.lock);
        if (!live.services.count(service)) return;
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

}  // namespace opctoolkit

int loServiceCreate(loService **service, const loDriver *driver, unsigned maxTags) {
    return loServiceCreateEx(service, driver, maxTags, nullptr, 0);
}

int loServiceCreateEx(loService **service, const loDriver *driver, unsigned maxTags, char *why, size_t whySize) {
    Tell(why, whySize, "");
    if (!service || !driver || maxTags == 0) return EINVAL;
    *service = nullptr;
    loService *s = nullptr;
    try {
        opctoolkit::EndpointSettings settings = opctoolkit::LoadEndpointSettings();
        std::string node = opctoolkit::FindNodeProgram(settings.nodePath);
        std::string script = opctoolkit::FindEndpointScript();
        if (node.empty()) {
            const std::string text = settings.nodePath.empty()
                                         ? std::string("the Node.js program \"node\" is not found in PATH")
                                         : "the Node.js program \"" + settings.nodePath + "\" is not found";
            unilog_Write(kLog, ll_ERROR, "OPC UA endpoint: %s", text.c_str());
            Tell(why, whySize, text);
            return ENOENT;
        }
        if (script.empty()) {
            unilog_Write(kLog, ll_ERROR, "OPC UA endpoint: the endpoint script endpoint.js is not found");
            Tell(why, whySize, "the endpoint script endpoint.js is not found");
            return ENOENT;
        }
        s = new loService(*driver, maxTags, std::move(settings), std::move(node), std::move(script));
        s->dispatch.SetWatchdog(std::chrono::seconds(s->settings.watchdogSeconds));
        LiveServices &live = Live();
        std::lock_guard<std::mutex> lock(live.lock);
        live.services.insert(s);
    } catch (const std::exception &) {
        delete s;
        return ENOMEM;
    }
    if (int err = s->supervisor.Start(&s->dispatch); err != 0) {
        Tell(why, whySize, s->supervisor.Program() + " could not be started: " + std::strerror(err));
        {
            LiveServices &live = Live();
            std::lock_guard<std::mutex> lock(live.lock);
            live.services.erase(s);
        }
        delete s;
        return err;
    }
    s->dispatch.StartWriter();
    *service = s;
    return 0;
}

int loServiceDestroy(loService *service) {
    if (!service || !opctoolkit::ServiceAlive(service)) return EINVAL;
    // The endpoint closes its sessions and ends; a child that does not end
    // in time is killed.
    const bool listening = service->dispatch.Listening();
    service->dispatch.Shutdown();
    service->supervisor.Stop(listening ? std::chrono::milliseconds(kEndpointStopWait) : kStartingEndpointStopWait);
    service->dispatch.JoinWriter();
    service->supervisor.Join();
    service->sessions.ReleaseAll("the service ends");
    {
        LiveServices &live = Live();
        std::lock_guard<std::mutex> lock(live.lock);
        std::lock_guard<std::mutex> clients(service->clientLock);
        for (Client *c : service->clients)
            unilog_Write(kLog, ll_WARNING, "a client outlives its service (state %d, \"%s\")", c->State(),
                         c->Reason().c_str());
        live.services.erase(service);
    }
    unilog_Write(kLog, ll_INFO, "OPC UA endpoint of the service ended");
    delete service;  // closes the processes' sockets and frees the cache
    return 0;
}

int loServiceIdentity(loService *service, const CLSID *clsid, const char *progId, const char *className,
                      const loVendorInfo *vendor) {
    if (!service || !clsid) return EINVAL;
    try {
        service->dispatch.SetIdentity(*clsid, IdentityJson(service->driver, *clsid, progId, className, vendor));
    } catch (const std::exception &) {
        return ENOMEM;
    }
    return 0;
}

int loAddRealTagW(loService *service, loTagId *ti, uint32_t realTag, const OLECHAR *name, int, int rights,
                  const VARIANT *value, int, const VARIANT *) {
    if (!service || !ti || !name || !value || !name[0]) return EINVAL;
    try {
        size_t units = 0;
        std::string utf8 = NameToUtf8(name, &units);
        std::u16string key(reinterpret_cast<const char16_t *>(name), units);
        return service->dispatch.AddTag(std::move(key), std::move(utf8), realTag, rights, *value, ti);
    } catch (const std::exception &) {
        return ENOMEM;
    }
}

int loCacheUpdate(loService *service, unsigned count, const loTagValue *records, const FILETIME *ts) {
    if (!service || (count && !records)) return EINVAL;
    service->dispatch.Update(count, records, ts);
    return 0;
}

int loServiceFlush(loService *service, unsigned timeoutMs) {
    if (!service) return EINVAL;
    return service->dispatch.Flush(timeoutMs);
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

int loServiceCounters(loService *service, uint64_t *valuesSent, uint64_t *tagsDefined) {
    if (!service) return EINVAL;
    service->dispatch.Counters(valuesSent, tagsDefined);
    return 0;
}

int loServiceEndpointState(loService *service, loEndpointState *state) {
    if (!state) return EINVAL;
    // Under the live-service set's lock: the service is not freed meanwhile.
    LiveServices &live = Live();
    std::lock_guard<std::mutex> lock(live.lock);
    if (!service || !live.services.count(service)) return EINVAL;
    *state = service->dispatch.State();
    state->esSessions = static_cast<unsigned>(service->sessions.Count());
    return 0;
}
