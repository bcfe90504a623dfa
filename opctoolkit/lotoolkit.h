// The toolkit layer beneath the OPC adaptor: a service that keeps a cache of
// tag values, creates client objects, and serves the tags to OPC UA clients
// through an endpoint process (node-opcua) that it starts, feeds over pipes
// and stops. Results are status codes; nothing throws across this interface.
//
// Threads: the service's own I/O threads read the endpoint's messages and
// call the driver's write handler, the class factory (through
// CoGetClassObject) and the clients' release callbacks. The caller's
// threads create and destroy the service, add tags and update the cache.
#ifndef MARLIN_OPCTOOLKIT_LOTOOLKIT_H
#define MARLIN_OPCTOOLKIT_LOTOOLKIT_H

#include <cstddef>
#include <cstdint>

#include "com.h"
#include "oletypes.h"

struct loService;
typedef uint32_t loTagId;

// A tag's value as the cache takes it: 40 bytes, the layout of the
// adaptor's tag record.
struct loTagValue {
    VARIANT tvValue;     // the value; its type code is the tag's type
    FILETIME tvTime;     // source time stamp
    HRESULT tvError;     // error code of the value (S_OK normally)
    uint16_t tvQuality;  // OPC DA quality (192 good, 0 bad, ...)
    uint16_t tvReserved;
    loTagId tvTi;  // the tag's identifier from loAddRealTagW
    uint32_t tvPad;
};
static_assert(sizeof(loTagValue) == 40, "loTagValue is 40 bytes");
static_assert(offsetof(loTagValue, tvTime) == 16 && offsetof(loTagValue, tvError) == 24 &&
                  offsetof(loTagValue, tvQuality) == 28 && offsetof(loTagValue, tvTi) == 32,
              "loTagValue field offsets");

// Who is calling the driver: the service and, when known, the client.
struct loCaller {
    loService *ca_se;
    IUnknown *ca_client;
};

// One item of a client's write. The real-tag handle comes first, so the
// first 32-bit word of an item is the handle given to loAddRealTagW.
struct loWriteItem {
    uint32_t tpRt;    // real-tag handle
    loTagId tpTi;     // tag identifier
    HRESULT tpError;  // set by the handler: S_OK when the value was taken
};

// The tpError of an item the handler refuses because the instrument behind
// the tag does not answer (a device-not-connected HRESULT): the client is
// told BadNoCommunication.
inline constexpr HRESULT loE_NOCOMMUNICATION = static_cast<HRESULT>(0x8007048Fu);
// The tpError of an item whose tag is read only (an access-denied HRESULT):
// the client is told BadNotWritable.
inline constexpr HRESULT loE_NOTWRITABLE = static_cast<HRESULT>(0x80070005u);

// The write handler: called with the items and their values (count of each)
// when a client writes; it sets each item's tpError. Its result is not used
// beyond the items' errors. [toolkit I/O thread]
typedef int (*loWriteTagsFn)(const loCaller *caller, unsigned count, loWriteItem *items, VARIANT *values);
// Told when a client object is created or released. [any]
typedef void (*loClientNotifyFn)(const loCaller *caller);

enum : uint32_t {
    // Names with the branch separator form a browse tree (folders); without
    // this flag every tag sits directly in the server's folder.
    loDF_BRANCHED_NAMES = 0x80,
};

struct loDriver {
    uint32_t ldFlags;
    char ldBranchSep;           // the separator of branches in tag names, e.g. '.'
    loWriteTagsFn ldWriteTags;  // null: clients cannot write
    loClientNotifyFn ldClientOpened;
    loClientNotifyFn ldClientClosed;
};

// Vendor information: version and vendor text, shown to clients.
struct loVendorInfo {
    uint16_t lviMajor;
    uint16_t lviMinor;
    uint16_t lviBuild;
    uint16_t lviReserved;
    const char *lviInfo;  // UTF-8
};

// Access rights of a tag.
enum : int {
    loAR_READABLE = 1,
    loAR_WRITABLE = 2,
};

// Creates a service with room for maxTags tags and starts its endpoint
// process. The endpoint listens once the service has its identity
// (loServiceIdentity). 0 and *service on success; nonzero (an errno value)
// when the endpoint process could not be started. [any]
int loServiceCreate(loService **service, const loDriver *driver, unsigned maxTags);
// loServiceCreate, and on failure why (UTF-8, zero-terminated, cut to
// whySize) in why when it is not null: the Node.js program or the endpoint
// script not found, or the errno of a start that failed. [any]
int loServiceCreateEx(loService **service, const loDriver *driver, unsigned maxTags, char *why, size_t whySize);
// Stops the endpoint process, releases the clients still connected (their
// release callbacks run) and frees the service. 0 done, EINVAL for null. [any]
int loServiceDestroy(loService *service);
// The server's identity as clients see it: the class identifier (the class
// object that accepts sessions, and the ApplicationUri), ProgID, class name
// (the ApplicationName) and vendor information (the BuildInfo). Texts are
// copied. The endpoint starts serving after this call. [any]
int loServiceIdentity(loService *service, const CLSID *clsid, const char *progId, const char *className,
                      const loVendorInfo *vendor);
// Adds a tag. *ti receives its identifier (nonzero) on success. realTag is
// handed back in write items. name is UTF-16. value gives the canonical
// type and the initial value. 0 on success, EEXIST for a name already
// there, ENOSPC when maxTags are in, EINVAL for bad arguments. [any]
int loAddRealTagW(loService *service, loTagId *ti, uint32_t realTag, const OLECHAR *name, int tagFlags, int rights,
                  const VARIANT *value, int euType, const VARIANT *euInfo);
// Takes count records into the cache (values, qualities, time stamps; with
// ts non-null that time replaces the records' own). Records whose tvTi is 0
// or unknown are skipped. Only records that differ from the cached ones are
// sent to the endpoint. Strings are copied. 0 done. [any]
int loCacheUpdate(loService *service, unsigned count, const loTagValue *records, const FILETIME *ts);

// The callback that tells a client's creator that the client is gone;
// called once, with the argument given at creation. [any]
typedef void (*loClientReleaseFn)(void *arg, loService *service, IUnknown *client);
// Creates a client object of the service. Without outer, *inner and
// *client are the client itself, holding one reference; with outer, the
// client is aggregated: *inner is its non-delegating IUnknown (the one
// reference), and its other interfaces delegate to outer. The client
// answers IID_IUnknown only. release is called when the last reference
// goes. 0 on success, E_OUTOFMEMORY / E_INVALIDARG on failure. [any]
int loClientCreate_agg(loService *service, IUnknown **client, IUnknown *outer, IUnknown **inner, int flags,
                       const loVendorInfo *vendor, loClientReleaseFn release, void *releaseArg);
// Sets a client's state (operation 1: state and the reason text given to
// the client when the server ends its connection). A null client sets it
// for every client of the service. 0 done. [any]
int loSetState(loService *service, IUnknown *client, int operation, int state, const char *reason);

// Writes the registration record of a server: class identifier, ProgID,
// class name, program path and endpoint URL, as the file
// "<CLSID>.conf" in the registration folder ($MARLIN_OPC_REGISTRY, else
// /etc/opc/servers.d). 0 registered, an HRESULT carrying the errno
// otherwise. [any]
int loServerRegister(const CLSID *clsid, const char *progId, const char *className, const char *exePath,
                     const void *reserved);
// Removes the record of clsid (whatever ProgID it was written with); a
// record that is not there fails with 0x80070002. [any]
int loServerUnregister(const CLSID *clsid, const char *progId);

// Waits until everything given to the service so far (tags, values) has
// been taken by the endpoint. 0 done, ETIMEDOUT, or EPIPE when the endpoint
// is not running. [any]
int loServiceFlush(loService *service, unsigned timeoutMs);

// What the service has sent its endpoint so far: value records and tag
// definitions. 0 done. [any]
int loServiceCounters(loService *service, uint64_t *valuesSent, uint64_t *tagsDefined);

// Whether the endpoint serves, as the service last heard from it.
enum : int {
    loES_STARTING = 1,    // a process runs and does not listen yet
    loES_LISTENING = 2,   // the process listens (it has sent READY)
    loES_RESTARTING = 3,  // the last process ended unexpectedly; another is due
    // A process said it cannot serve (its FATAL: settings refused, the
    // certificate folder unusable, the port taken, node-opcua missing).
    // Processes are still started again, and the state stays until one
    // listens.
    loES_FAILING = 4,
};
struct loEndpointState {
    int esState;  // loES_*
    // Processes that ended unexpectedly in a row: an end counts 1 anew when
    // its process had listened for a minute, else adds 1.
    unsigned esEndsInRow;
    // Listening: the endpoint URLs, blank separated; failing: what the
    // endpoint said; else how the last process ended (empty when none did).
    // UTF-8, zero-terminated, cut to fit.
    char esText[512];
    // Client sessions open now.
    unsigned esSessions;
};
// The endpoint's state. 0 done, EINVAL for a service that is not alive
// (the call is safe while another thread destroys it). [any]
int loServiceEndpointState(loService *service, loEndpointState *state);

// The DA quality's OPC UA status code, by the standard mapping. [any]
uint32_t loQualityToStatusCode(uint16_t quality);
// The OPC UA DataType (numeric id in namespace 0) of a VARIANT type; 24
// (BaseDataType) for types without one. [any]
uint32_t loDataTypeOf(VARTYPE vt);

#endif
