// Client objects: reference counting, aggregation and the release callback.
#include "client.h"

#include "service_impl.h"
#include "unilog.h"

namespace opctoolkit {

// The count starts at one; inner_ learns its owner here so that its methods reach this client.
Client::Client(loService *service, IUnknown *outer, loClientReleaseFn release, void *releaseArg)
    : service_(service), outer_(outer), release_(release), releaseArg_(releaseArg) {
    inner_.owner = this;
}

HRESULT Client::QueryInterface(REFIID riid, void **out) {
    // Aggregated, every call goes to the outer object; alone, the inner face answers, and it knows
    // only IID_IUnknown.
    if (outer_) return outer_->QueryInterface(riid, out);
    return inner_.QueryInterface(riid, out);
}

ULONG Client::AddRef() { return outer_ ? outer_->AddRef() : inner_.AddRef(); }

ULONG Client::Release() { return outer_ ? outer_->Release() : inner_.Release(); }

HRESULT Client::InnerUnknown::QueryInterface(REFIID riid, void **out) {
    if (!out) return E_POINTER;
    if (riid == IID_IUnknown) {
        // Aggregated, the identity of the inner object is its non-delegating face.
        *out = owner->outer_ ? static_cast<IUnknown *>(this) : static_cast<IUnknown *>(owner);
        AddRef();
        return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
}

ULONG Client::InnerUnknown::AddRef() { return ++owner->refs_; }

ULONG Client::InnerUnknown::Release() {
    // The last release destroys the client; the count read before Destroy is what gets returned,
    // so nothing touches the object afterwards.
    ULONG left = --owner->refs_;
    if (left == 0) owner->Destroy();
    return left;
}

void Client::SetState(int state, const char *reason) {
    std::lock_guard<std::mutex> lock(stateLock_);
    state_ = state;
    // A null reason is kept as an empty string.
    reason_ = reason ? reason : "";
}

int Client::State() const {
    std::lock_guard<std::mutex> lock(stateLock_);
    return state_;
}

std::string Client::Reason() const {
    std::lock_guard<std::mutex> lock(stateLock_);
    return reason_;
}

void Client::Destroy() {
    // The service forgets the client before the release callback runs; the callback still gets a
    // live pointer, which is deleted only after it returns.
    ClientGone(service_, this);
    if (release_) release_(releaseArg_, service_, this);
    delete this;
}

}  // namespace opctoolkit
