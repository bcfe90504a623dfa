// myClassFactory: client creation, connection counting, the release callback.
#include "class_factory.h"

#include <string>

#include "adaptor_state.h"
#include "identity.h"
#include "lotoolkit.h"
#include "unilog.h"

namespace LopcAdaptor {

namespace {

// Reinterprets the char16_t buffer as OLECHAR, relying on both being 16-bit units. The pointer
// lives only as long as the string.
const OLECHAR *Text16(const std::u16string &s) { return reinterpret_cast<const OLECHAR *>(s.c_str()); }

// Called by the toolkit when a client's connection ends, with the client's
// label, which it frees. [toolkit I/O thread]
void a_server_finished(void *arg, loService *, IUnknown *) {
    // The count is lowered before the second log line, so that line shows the count after removal.
    // A null label, left by a failed nothrow allocation, logs as "<null>".
    auto *label = static_cast<std::u16string *>(arg);
    myClassFactory &f = Factory();
    unilog *log = State().log.load();
    unilog_DEBUG(log, 0, "a_server_finished(%lu)...", static_cast<unsigned long>(f.ServerCount()));
    f.ServerRemove();
    static const std::u16string none = u"<null>";
    unilog_INFO(log, 0, "a_server_finished(%lu) USERID=<%ls>", static_cast<unsigned long>(f.ServerCount()),
                Text16(label ? *label : none));
    delete label;
}

}  // namespace

// One factory per process, built on first use.
myClassFactory &Factory() {
    static myClassFactory factory;
    return factory;
}

// A successful query adds a reference before handing out the pointer, and the caller must release
// it.
HRESULT myClassFactory::QueryInterface(REFIID riid, void **out) {
    if (!out) return E_INVALIDARG;
    unilog *log = State().log.load();
    if (riid == IID_IUnknown || riid == IID_IClassFactory) {
        unilog_DEBUG(log, 0, "myClassFactory::QueryInterface() Ok");
        AddRef();
        *out = static_cast<IClassFactory *>(this);
        return S_OK;
    }
    unilog_DEBUG(log, 0, "myClassFactory::QueryInterface() Failed");
    *out = nullptr;
    return E_NOINTERFACE;
}

HRESULT myClassFactory::CreateInstance(IUnknown *outer, REFIID riid, void **out) {
    if (!out) return E_INVALIDARG;
    *out = nullptr;
    AdaptorState &st = State();
    unilog *log = st.log.load();
    // Raised before any check, so refused and failed attempts also take a number.
    long number = ++st.clientCounter;

    std::u16string identity = u"{unknown}";
    void *privs = nullptr;
    // The client's privileges, when the blanket query returns them, serve as its identity;
    // otherwise it stays "{unknown}".
    if (CoQueryClientBlanket(nullptr, nullptr, nullptr, nullptr, nullptr, &privs, nullptr) == S_OK && privs)
        identity = reinterpret_cast<const char16_t *>(privs);
    unilog_WARNING(log, 0, "USER:#%ld <%ls>", number, Text16(identity));
    const std::string digits = std::to_string(number);
    // Allocated without throwing, so label may be null; the release callback and the delete calls
    // all accept null.
    auto *label =
        new (std::nothrow) std::u16string(u"#" + std::u16string(digits.begin(), digits.end()) + u" " + identity);

    // Aggregation is allowed only when IUnknown is requested.
    if (outer && riid != IID_IUnknown) {
        delete label;
        return CLASS_E_NOAGGREGATION;
    }
    // The count is raised before InUse is read. If the factory has already stopped being in use,
    // the increment is undone and the creation refused.
    ServerAdd();
    if (!InUse()) {
        unilog_MESSAGE(log, 0, "myClassFactory:: Server already finished");
        ServerRemove();
        delete label;
        return E_FAIL;
    }
    Identity id = CurrentIdentity();
    loVendorInfo vendor{id.major, id.minor, id.build, id.reserved, id.vendorText.c_str()};
    loService *service = st.service.load();
    IUnknown *client = nullptr;
    IUnknown *inner = nullptr;
    // Each failure before the client exists undoes ServerAdd and frees the label itself.
    if (!service || loClientCreate_agg(service, &client, outer, &inner, 0, &vendor, a_server_finished, label) != 0) {
        ServerRemove();
        unilog_MESSAGE(log, 0, "myClassFactory::loClientCreate_agg() failed");
        delete label;
        return E_OUTOFMEMORY;
    }
    // From here the label belongs to the client: the release callback frees it.
    if (outer) {
        *out = inner;
    } else {
        // QueryInterface takes its own reference, so the creation reference on inner is dropped
        // whether or not the query succeeds.
        HRESULT hr = inner->QueryInterface(riid, out);
        inner->Release();
        if (FAILED(hr)) {
            unilog_MESSAGE(log, 0, "myClassFactory::loClient QueryInterface() failed");
            return hr;
        }
    }
    loSetState(service, client, 1, 1, "Finished by client");
    unilog_DEBUG(log, 0, "myClassFactory::server_count = %ld", static_cast<long>(ServerCount()));
    return S_OK;
}

// A nonzero lock adds a count and zero removes one; each call returns S_OK.
HRESULT myClassFactory::LockServer(int32_t lock) {
    unilog_DEBUG(State().log.load(), 0, "myClassFactory::LockServer(%d)", lock);
    if (lock)
        ServerAdd();
    else
        ServerRemove();
    return S_OK;
}

// When running out of process, each count also holds a COM server-process reference.
void myClassFactory::ServerAdd() {
    std::lock_guard<std::mutex> lock(countLock_);
    if (outOfProcess_) CoAddRefServerProcess();
    ++serverCount_;
}

void myClassFactory::ServerRemove() {
    std::lock_guard<std::mutex> lock(countLock_);
    // inUse_ is cleared when the process reference count reaches zero or the server count reaches
    // zero. Only MarkStarted sets it again, so CreateInstance refuses until then.
    if (outOfProcess_ && CoReleaseServerProcess() == 0) inUse_ = 0;
    if (--serverCount_ == 0) inUse_ = 0;
}

// Sets both flags together, under the same lock the counters use.
void myClassFactory::MarkStarted() {
    std::lock_guard<std::mutex> lock(countLock_);
    outOfProcess_ = 1;
    inUse_ = 1;
}

int32_t myClassFactory::ServerCount() {
    std::lock_guard<std::mutex> lock(countLock_);
    return serverCount_;
}

bool myClassFactory::InUse() {
    std::lock_guard<std::mutex> lock(countLock_);
    return inUse_ != 0;
}

}  // namespace LopcAdaptor
