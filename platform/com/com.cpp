// Per-thread initialisation, the class object table, the server process
// count and the call identity of the COM-like layer.
#include "com.h"

#include <mutex>
#include <vector>

const IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID IID_IClassFactory = {0x00000001, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

namespace {

// initCount counts the successful CoInitializeEx calls on this thread not yet undone. model holds
// the concurrency model the first of them chose.
struct ThreadState {
    int initCount = 0;
    uint32_t model = 0;
};
thread_local ThreadState tState;

// One row per registered class object. cookie is the key CoRevokeClassObject looks for. suspended
// is set when the server process count drops to zero.
struct Registration {
    uint32_t cookie;
    CLSID clsid;
    IUnknown *object;
    uint32_t context;
    uint32_t flags;
    bool suspended;
};

// Lock order: gTableLock is a leaf; no object is called while it is held.
std::mutex gTableLock;
std::vector<Registration> gTable;
// Cookies start at 1 and grow by one with each registration.
uint32_t gNextCookie = 1;
// Guarded by gTableLock like the table.
ULONG gServerProcessCount = 0;

// Per-thread call state, saved and restored by each CoCallScope.
struct CallIdentity {
    const char16_t *identity = nullptr;  // null: no call, or a client without identity
    bool inCall = false;
};
thread_local CallIdentity tCall;

}  // namespace

// Only the two listed models are accepted. A mismatched model returns RPC_E_CHANGED_MODE and
// leaves the count as it was.
HRESULT CoInitializeEx(void *, uint32_t coinit) {
    if (coinit != COINIT_MULTITHREADED && coinit != COINIT_APARTMENTTHREADED) return E_INVALIDARG;
    if (tState.initCount > 0) {
        if (tState.model != coinit) return RPC_E_CHANGED_MODE;
        ++tState.initCount;
        return S_FALSE;
    }
    tState.model = coinit;
    tState.initCount = 1;
    return S_OK;
}

// A call on a thread whose count is already zero does nothing.
void CoUninitialize() {
    if (tState.initCount > 0) --tState.initCount;
}

bool CoIsInitialized() { return tState.initCount > 0; }

// The duplicate check and the insert happen under one lock, so two threads cannot register the
// same clsid. The table's reference is taken after the lock is dropped.
HRESULT CoRegisterClassObject(REFCLSID clsid, IUnknown *object, uint32_t context, uint32_t flags, uint32_t *cookie) {
    if (!object || !cookie) return E_INVALIDARG;
    if (!CoIsInitialized()) return CO_E_NOTINITIALIZED;
    {
        std::lock_guard<std::mutex> lock(gTableLock);
        for (const Registration &r : gTable)
            if (r.clsid == clsid) return CO_E_OBJISREG;
        *cookie = gNextCookie++;
        gTable.push_back({*cookie, clsid, object, context, flags, false});
    }
    object->AddRef();
    return S_OK;
}

// The row is erased under the lock, but Release runs after it is dropped, because the last Release
// destroys the object.
HRESULT CoRevokeClassObject(uint32_t cookie) {
    IUnknown *object = nullptr;
    {
        std::lock_guard<std::mutex> lock(gTableLock);
        for (auto it = gTable.begin(); it != gTable.end(); ++it) {
            if (it->cookie == cookie) {
                object = it->object;
                gTable.erase(it);
                break;
            }
        }
    }
    if (!object) return CO_E_OBJNOTREG;
    object->Release();
    return S_OK;
}

// Takes the first row whose clsid matches and whose context shares a bit with the caller's. The
// temporary AddRef keeps the object alive across the unlocked QueryInterface even if it is revoked
// meanwhile.
HRESULT CoGetClassObject(REFCLSID clsid, uint32_t context, void *, REFIID riid, void **out) {
    if (!out) return E_INVALIDARG;
    *out = nullptr;
    if (!CoIsInitialized()) return CO_E_NOTINITIALIZED;
    IUnknown *object = nullptr;
    {
        std::lock_guard<std::mutex> lock(gTableLock);
        for (const Registration &r : gTable) {
            if (r.clsid == clsid && (r.context & context) != 0) {
                if (r.suspended) return CO_E_SERVER_STOPPING;
                object = r.object;
                object->AddRef();
                break;
            }
        }
    }
    if (!object) return REGDB_E_CLASSNOTREG;
    HRESULT hr = object->QueryInterface(riid, out);
    object->Release();
    return hr;
}

ULONG CoAddRefServerProcess() {
    std::lock_guard<std::mutex> lock(gTableLock);
    return ++gServerProcessCount;
}

// A count already at zero stays zero. The drop to zero suspends the rows present then; a later
// registration is not suspended, and raising the count again lifts no suspension.
ULONG CoReleaseServerProcess() {
    std::lock_guard<std::mutex> lock(gTableLock);
    if (gServerProcessCount == 0) return 0;
    if (--gServerProcessCount == 0)
        for (Registration &r : gTable) r.suspended = true;
    return gServerProcessCount;
}

HRESULT CoQueryClientBlanket(uint32_t *authnService, uint32_t *authzService, OLECHAR **serverPrincName,
                             uint32_t *authnLevel, uint32_t *impLevel, void **privs, uint32_t *capabilities) {
    // The identity is handed out as privs. It points into the CoCallScope's identity_, so it is
    // valid only while that scope lives.
    if (!tCall.inCall || !tCall.identity) return RPC_E_NO_CONTEXT;
    if (authnService) *authnService = 0;
    if (authzService) *authzService = 0;
    if (serverPrincName) *serverPrincName = nullptr;
    if (authnLevel) *authnLevel = 0;
    if (impLevel) *impLevel = 0;
    if (capabilities) *capabilities = 0;
    if (privs) *privs = const_cast<char16_t *>(tCall.identity);
    return S_OK;
}

// The previous thread state is saved on the heap behind previous_, and the destructor puts it
// back. This lets an inner scope end without losing the outer call's identity.
CoCallScope::CoCallScope(const std::string &identity)
    : previous_(nullptr), identity_(Utf8ToUtf16(identity)), hasIdentity_(!identity.empty()) {
    auto *saved = new CallIdentity(tCall);
    previous_ = saved;
    tCall.inCall = true;
    tCall.identity = hasIdentity_ ? identity_.c_str() : nullptr;
}

CoCallScope::~CoCallScope() {
    auto *saved = static_cast<CallIdentity *>(previous_);
    tCall = *saved;
    delete saved;
}
