// A client object of a toolkit service: one per connected OPC UA session,
// reference counted, optionally aggregated into an outer object.
#ifndef MARLIN_OPCTOOLKIT_CLIENT_H
#define MARLIN_OPCTOOLKIT_CLIENT_H

#include <atomic>
#include <mutex>
#include <string>

#include "lotoolkit.h"

namespace opctoolkit {

class Client final : public IUnknown {
public:
    Client(loService *service, IUnknown *outer, loClientReleaseFn release, void *releaseArg);

    // The delegating face: an aggregated client hands these to its outer object. [any]
    HRESULT QueryInterface(REFIID riid, void **out) override;
    ULONG AddRef() override;
    ULONG Release() override;

    // The non-delegating IUnknown, which owns the client's lifetime. [any]
    IUnknown *Inner() { return &inner_; }
    IUnknown *Outer() const { return outer_; }

    void SetState(int state, const char *reason);
    int State() const;
    std::string Reason() const;

private:
    struct InnerUnknown final : IUnknown {
        Client *owner;
        HRESULT QueryInterface(REFIID riid, void **out) override;
        ULONG AddRef() override;
        ULONG Release() override;
    };

    ~Client() = default;
    void Destroy();

    loService *service_;
    IUnknown *outer_;
    loClientReleaseFn release_;
    void *releaseArg_;
    std::atomic<ULONG> refs_{1};
    InnerUnknown inner_;
    mutable std::mutex stateLock_;  // leaf
    int state_ = 0;
    std::string reason_;
};

}  // namespace opctoolkit

#endif
