// myClassFactory: the class object through which OPC clients connect. One
// client object of the toolkit service per client; the factory counts the
// connections and keeps the server process count.
#ifndef MARLIN_OPCGATE_CLASS_FACTORY_H
#define MARLIN_OPCGATE_CLASS_FACTORY_H

#include <mutex>

#include "com.h"

namespace LopcAdaptor {

class myClassFactory final : public IClassFactory {
public:
    // [toolkit I/O thread, any]
    HRESULT QueryInterface(REFIID riid, void **out) override;
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
    HRESULT CreateInstance(IUnknown *outer, REFIID riid, void **out) override;
    HRESULT LockServer(int32_t lock) override;

    // Server add and remove. [any]
    void ServerAdd();
    void ServerRemove();
    // Step 4 of the service body: out of process, in use. [service thread]
    void MarkStarted();

    int32_t ServerCount();
    bool InUse();

private:
    std::mutex countLock_;  // leaf; guards the three flags below
    int32_t outOfProcess_ = 0;
    int32_t inUse_ = 0;
    int32_t serverCount_ = 0;
};

myClassFactory &Factory();

}  // namespace LopcAdaptor

#endif
