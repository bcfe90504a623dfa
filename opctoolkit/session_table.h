// The OPC UA sessions of a service, each holding a client object made by
// the server's class factory, and the mapping of a session's write of a tag
// onto the driver's write handler and back to an OPC UA status code.
//
// Lock: lock_ guards the table alone and is a leaf: no other lock is taken,
// and no class factory, driver handler or Release runs, while it is held.
#ifndef MARLIN_OPCTOOLKIT_SESSION_TABLE_H
#define MARLIN_OPCTOOLKIT_SESSION_TABLE_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "lotoolkit.h"

namespace opctoolkit {

// OPC UA status codes of the answers to writes.
inline constexpr uint32_t kUaGood = 0x00000000;
inline constexpr uint32_t kUaBadInternalError = 0x80020000;
inline constexpr uint32_t kUaBadNodeIdUnknown = 0x80340000;
inline constexpr uint32_t kUaBadNotWritable = 0x803B0000;
inline constexpr uint32_t kUaBadTypeMismatch = 0x80740000;
inline constexpr uint32_t kUaBadOutOfRange = 0x803C0000;
inline constexpr uint32_t kUaBadNoCommunication = 0x80310000;

// What the write mapping needs to know of a tag.
struct WritableTag {
    loTagId id = 0;
    uint32_t realTag = 0;
    int rights = 0;
    VARTYPE vt = VT_EMPTY;
};

class SessionTable {
public:
    // The service is the loCaller's service; writeTags may be null (clients
    // cannot write then).
    SessionTable(loService *service, loWriteTagsFn writeTags) : service_(service), writeTags_(writeTags) {}
    SessionTable(const SessionTable &) = delete;
    SessionTable &operator=(const SessionTable &) = delete;

    // Opens session id for user (empty: anonymous): the class object of
    // clsid makes its client, inside a call that carries the user. False
    // when the class object refuses; the endpoint is then to be told.
    // [supervisor thread]
    bool Open(uint32_t id, const std::string &user, const CLSID &clsid);
    // Closes a session and releases its client. [supervisor thread]
    void Close(uint32_t id);
    // Releases the clients of every session. [any]
    void ReleaseAll(const char *why);

    // A session's write of a tag, given to the driver's write handler with
    // the session's client as the caller: the status code of the answer.
    // [supervisor thread]
    uint32_t Write(uint32_t sessionId, const WritableTag &tag, VARIANT *value);

    // The sessions open now. [any]
    std::size_t Count() const;

private:
    loService *const service_;
    const loWriteTagsFn writeTags_;
    mutable std::mutex lock_;  // leaf
    std::map<uint32_t, IUnknown *> sessions_;
};

}  // namespace opctoolkit

#endif
