#include "Ccom_obj.h"

#include <cstring>

namespace {

// What a port's destruction could not destroy yet because its polling thread
// was still inside a driver call: the thread and everything that call can
// reach. Never freed at exit: a thread still stuck then ends with the process.
struct Retired {
    std::unique_ptr<CRead_Vega> thread;
    std::unique_ptr<CCOM_master> master;
    v_CDivObj devices;
};

std::vector<Retired> &RetiredPorts() {  // [ui]
    static auto *list = new std::vector<Retired>;
    return *list;
}

void DestroyDevices(v_CDivObj &devices) {
    for (auto &d : devices) d.reset();  // first to last
    devices.clear();
}

}  // namespace

CCOM_Obj::CCOM_Obj() {
    ReapRetired();
    pMaster = std::make_unique<CCOM_master>();
    pPollThread = std::make_unique<CRead_Vega>(this, &hPollDone);
    pPollThread->Start();
    pMaster->pSend = DrvBoundSend{&CCOM_master::SendCallback, pMaster.get()};
    pMaster->pReceipt = DrvBoundReceipt{&CCOM_master::ReceiptCallback, pMaster.get()};
}

CCOM_Obj::~CCOM_Obj() {
    hPollDone.reset();
    // A thread that was never resumed leaves its gate, sees the request at
    // once and ends without polling, so a port that never polled goes quickly.
    pPollThread->Terminate();
    if (pPollThread->WaitEnded(kPollStopWait)) {
        pPollThread->Join();
        pPollThread.reset();
        pMaster.reset();
        DestroyDevices(vCDivObj);
    } else {
        // Still inside a driver call, which may use the master and its
        // device: both stay alive until the call has returned.
        pPollThread->Detach();
        RetiredPorts().push_back(Retired{std::move(pPollThread), std::move(pMaster), std::move(vCDivObj)});
    }
    ReapRetired();
}

void CCOM_Obj::StartPolling() { pPollThread->Resume(); }

void CCOM_Obj::ReapRetired() {
    auto &list = RetiredPorts();
    for (auto it = list.begin(); it != list.end();) {
        if (!it->thread->Ended()) {
            ++it;
            continue;
        }
        it->thread->Join();
        it->thread.reset();
        it->master.reset();
        DestroyDevices(it->devices);
        it = list.erase(it);
    }
}

size_t CCOM_Obj::RetiredCount() { return RetiredPorts().size(); }

sTagData_dll *CCOM_Obj::Record(int devIdx, int sigIdx) const {
    if (devIdx < 0 || static_cast<size_t>(devIdx) >= vCDivObj.size()) return nullptr;
    CDivObj &dev = *vCDivObj[static_cast<size_t>(devIdx)];
    if (sigIdx < 0 || static_cast<size_t>(sigIdx) >= dev.pSigData.size()) return nullptr;
    return &dev.pSigData[static_cast<size_t>(sigIdx)];
}

bool CCOM_Obj::CopySignal(int devIdx, int sigIdx, sTagData_dll &out) const {
    std::lock_guard<std::mutex> lk(dataLock_);
    const sTagData_dll *rec = Record(devIdx, sigIdx);
    if (!rec) return false;
    out = *rec;
    return true;
}

bool CCOM_Obj::CopyDeviceData(int devIdx, std::vector<sTagData_dll> &out) const {
    std::lock_guard<std::mutex> lk(dataLock_);
    if (devIdx < 0 || static_cast<size_t>(devIdx) >= vCDivObj.size()) return false;
    out = vCDivObj[static_cast<size_t>(devIdx)]->pSigData;
    return true;
}

bool CCOM_Obj::RequestWrite(int devIdx, int sigIdx, const VARIANT &value) {
    return WithSignal(devIdx, sigIdx, [&](sTagData_dll &rec) {
        // The value first, the request after: a driver that sees the
        // request finds the value whole (and the lock keeps the two together).
        std::memcpy(&rec.WriteValue, &value, sizeof value);
        rec.WriteReq = DRV_WRITE_REQUESTED;
    });
}
