// A small COM-like layer: the IUnknown and IClassFactory shapes, GUIDs,
// per-thread initialisation, a process-wide table of class objects, the
// server process reference count and the identity of the calling client.
// In-process only: "clients" are the toolkit layer's OPC UA sessions, which
// ask for class objects through CoGetClassObject on their own threads.
#ifndef MARLIN_PLATFORM_COM_H
#define MARLIN_PLATFORM_COM_H

#include <algorithm>
#include <cstdint>
#include <string>

#include "oletypes.h"
#include "variant.h"  // HRESULT, S_OK, E_OUTOFMEMORY, the VARIANT and BSTR helpers

typedef uint32_t ULONG;

struct GUID {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
};
static_assert(sizeof(GUID) == 16, "GUID is 16 bytes");
typedef GUID IID;
typedef GUID CLSID;
typedef const GUID &REFGUID;
typedef const IID &REFIID;
typedef const CLSID &REFCLSID;

inline bool operator==(const GUID &a, const GUID &b) {
    return a.Data1 == b.Data1 && a.Data2 == b.Data2 && a.Data3 == b.Data3 && std::equal(a.Data4, a.Data4 + 8, b.Data4);
}
inline bool IsEqualGUID(const GUID &a, const GUID &b) { return a == b; }

inline constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
inline constexpr bool FAILED(HRESULT hr) { return hr < 0; }

inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u);
inline constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
inline constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003u);
inline constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
inline constexpr HRESULT E_UNEXPECTED = static_cast<HRESULT>(0x8000FFFFu);
inline constexpr HRESULT E_ACCESSDENIED = static_cast<HRESULT>(0x80070005u);
inline constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
inline constexpr HRESULT CLASS_E_NOAGGREGATION = static_cast<HRESULT>(0x80040110u);
inline constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = static_cast<HRESULT>(0x80040111u);
inline constexpr HRESULT REGDB_E_CLASSNOTREG = static_cast<HRESULT>(0x80040154u);
inline constexpr HRESULT CO_E_NOTINITIALIZED = static_cast<HRESULT>(0x800401F0u);
inline constexpr HRESULT CO_E_OBJISREG = static_cast<HRESULT>(0x800401FBu);
inline constexpr HRESULT CO_E_OBJNOTREG = static_cast<HRESULT>(0x800401FCu);
inline constexpr HRESULT CO_E_SERVER_STOPPING = static_cast<HRESULT>(0x80004028u);
inline constexpr HRESULT RPC_E_CHANGED_MODE = static_cast<HRESULT>(0x80010106u);
inline constexpr HRESULT RPC_E_NO_CONTEXT = static_cast<HRESULT>(0x800004E3u);

// An HRESULT that carries an errno value, in the facility that holds
// operating-system errors (ENOENT gives 0x80070002, EACCES 0x8007000D).
inline constexpr HRESULT HresultFromErrno(int err) {
    return err == 0 ? S_OK : static_cast<HRESULT>(0x80070000u | (static_cast<uint32_t>(err) & 0xFFFFu));
}

enum : uint32_t {
    COINIT_MULTITHREADED = 0x0,
    COINIT_APARTMENTTHREADED = 0x2,
};
enum : uint32_t {
    CLSCTX_INPROC_SERVER = 0x1,
    CLSCTX_LOCAL_SERVER = 0x4,
    CLSCTX_REMOTE_SERVER = 0x10,
};
enum : uint32_t {
    REGCLS_SINGLEUSE = 0,
    REGCLS_MULTIPLEUSE = 1,
};

extern const IID IID_IUnknown;
extern const IID IID_IClassFactory;

// The interface shapes. Objects are reference counted by their users;
// Release() of the last reference destroys them.
struct IUnknown {
    virtual HRESULT QueryInterface(REFIID riid, void **out) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

protected:
    ~IUnknown() = default;
};

struct IClassFactory : IUnknown {
    virtual HRESULT CreateInstance(IUnknown *outer, REFIID riid, void **out) = 0;
    virtual HRESULT LockServer(int32_t lock) = 0;

protected:
    ~IClassFactory() = default;
};

// Per-thread initialisation, counted: the first call on a thread gives S_OK,
// later ones S_FALSE, a call with another concurrency model
// RPC_E_CHANGED_MODE. Each successful call is paired with CoUninitialize on
// the same thread. [any]
HRESULT CoInitializeEx(void *reserved, uint32_t coinit);
void CoUninitialize();
// True while the calling thread is initialised. [any]
bool CoIsInitialized();

// The class object table. One class object per class identifier; a second
// registration of the same identifier gives CO_E_OBJISREG. The caller's
// thread must be initialised. The table holds a reference on the object
// until the registration is revoked. [any]
HRESULT CoRegisterClassObject(REFCLSID clsid, IUnknown *object, uint32_t context, uint32_t flags, uint32_t *cookie);
HRESULT CoRevokeClassObject(uint32_t cookie);
// Looks a class object up and asks it for riid. REGDB_E_CLASSNOTREG when no
// object is registered for clsid, CO_E_SERVER_STOPPING while the server
// process count has dropped to zero since the registration. [any]
HRESULT CoGetClassObject(REFCLSID clsid, uint32_t context, void *serverInfo, REFIID riid, void **out);

// The server process reference count. Dropping it to zero suspends every
// class object registered so far (CoGetClassObject refuses them). [any]
ULONG CoAddRefServerProcess();
ULONG CoReleaseServerProcess();

// The identity of the client on whose behalf the calling thread works,
// as the privileges argument (a UTF-16 user name, valid for the call).
// RPC_E_NO_CONTEXT when the thread serves no call or the client gave no
// identity. Every other argument may be null and is filled when not. [any]
HRESULT CoQueryClientBlanket(uint32_t *authnService, uint32_t *authzService, OLECHAR **serverPrincName,
                             uint32_t *authnLevel, uint32_t *impLevel, void **privs, uint32_t *capabilities);

// Marks the calling thread as serving one client's call for the lifetime of
// the object: CoQueryClientBlanket then reports identity (UTF-8, converted
// to UTF-16; empty means the client gave none). Scopes nest. [any]
class CoCallScope {
public:
    explicit CoCallScope(const std::string &identity);
    ~CoCallScope();
    CoCallScope(const CoCallScope &) = delete;
    CoCallScope &operator=(const CoCallScope &) = delete;

private:
    void *previous_;
    std::u16string identity_;
    bool hasIdentity_;
};

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper-case hex. [any]
std::string GuidToString(const GUID &g);
// Parses the form above (braces optional); false on anything else. [any]
bool GuidFromString(const std::string &text, GUID *out);

#endif
