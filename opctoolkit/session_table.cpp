// Sessions: their clients from the class factory, and client writes handed
// to the driver.
#include "session_table.h"

#include "service_impl.h"
#include "unilog.h"

namespace opctoolkit {

// The class object is fetched and asked for the client inside CoCallScope, so both calls carry the
// user. The factory is released whether or not CreateInstance succeeds.
bool SessionTable::Open(uint32_t id, const std::string &user, const CLSID &clsid) {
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
    // A call that succeeds but leaves client null counts as a refusal too. The logged code is then
    // whatever the last call returned.
    if (FAILED(hr) || !client) {
        unilog_Write(kLog, ll_MESSAGE, "OPC UA session %u <%s> refused: %!e", id,
                     user.empty() ? "anonymous" : user.c_str(), hr);
        return false;
    }
    IUnknown *previous = nullptr;
    {
        std::lock_guard<std::mutex> lock(lock_);
        auto &slot = sessions_[id];
        // Opening an id that is already open replaces its client. The old client is released only
        // after the lock is dropped, because lock_ is a leaf.
        previous = slot;
        slot = client;
    }
    if (previous) previous->Release();
    return true;
}

void SessionTable::Close(uint32_t id) {
    IUnknown *client = nullptr;
    {
        std::lock_guard<std::mutex> lock(lock_);
        auto it = sessions_.find(id);
        // An id that is not open makes Close do nothing.
        if (it == sessions_.end()) return;
        client = it->second;
        sessions_.erase(it);
    }
    client->Release();
}

void SessionTable::ReleaseAll(const char *why) {
    std::map<uint32_t, IUnknown *> sessions;
    {
        std::lock_guard<std::mutex> lock(lock_);
        // The swap empties the table under the lock, so logging and Release run unlocked. Sessions
        // opened meanwhile land in the new, empty table.
        sessions.swap(sessions_);
    }
    for (auto &[id, unk] : sessions) {
        unilog_Write(kLog, ll_INFO, "OPC UA session %u released: %s", id, why);
        unk->Release();
    }
}

uint32_t SessionTable::Write(uint32_t sessionId, const WritableTag &tag, VARIANT *value) {
    // A missing handler or a tag without write rights answers BadNotWritable before the type is
    // checked.
    if (!(tag.rights & loAR_WRITABLE) || !writeTags_) return kUaBadNotWritable;
    // The VARTYPE must match exactly and no conversion is tried: a VT_I4 value for a VT_R8 tag
    // answers BadTypeMismatch.
    if (value->vt != tag.vt) return kUaBadTypeMismatch;
    IUnknown *client = nullptr;
    {
        // Sessions open and close only on this thread, so the reference
        // stays valid for the call without taking one of our own.
        std::lock_guard<std::mutex> lock(lock_);
        auto it = sessions_.find(sessionId);
        // For an unknown session, client stays null and the write still goes to the driver with
        // that caller.
        if (it != sessions_.end()) client = it->second;
    }
    loCaller caller{service_, client};
    // tpError starts as S_OK. The handler reports this item's result in it.
    loWriteItem item{tag.realTag, tag.id, S_OK};
    writeTags_(&caller, 1, &item, value);
    if (item.tpError == S_OK) return kUaGood;
    if (item.tpError == DISP_E_TYPEMISMATCH) return kUaBadTypeMismatch;
    if (item.tpError == E_INVALIDARG) return kUaBadOutOfRange;
    if (item.tpError == loE_NOCOMMUNICATION) return kUaBadNoCommunication;
    if (item.tpError == loE_NOTWRITABLE) return kUaBadNotWritable;
    // Any HRESULT not mapped above, including other successes, answers BadInternalError.
    return kUaBadInternalError;
}

std::size_t SessionTable::Count() const {
    std::lock_guard<std::mutex> lock(lock_);
    return sessions_.size();
}

}  // namespace opctoolkit
