// CCOM_Obj: one configured COM port — its serial master, its polling thread
// and the devices on it, polled in list order.
//
// The devices' data records are written by the drivers on the polling thread
// (fnReadData) and read, and given write requests, by the GUI thread. Both
// sides hold the port's data lock for that, so a record is never seen
// half-written: use CopySignal, CopyDeviceData, RequestWrite or WithSignal.
// Lock order: the polling thread's link lock before the data lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "Ccom_master.h"
#include "Cdev_obj.h"
#include "Th_cread_vega.h"
#include "oletypes.h"
#include "sync.h"

using v_CDivObj = std::vector<std::unique_ptr<CDivObj>>;

class CCOM_Obj {
public:
    // How long destruction waits for the polling thread before it leaves the
    // thread, its master and its devices to be reclaimed later.
    static constexpr std::chrono::milliseconds kPollStopWait{1000};

    // An empty device list, the master with its send and receipt operations
    // bound, and the polling thread waiting to be resumed at live start.
    CCOM_Obj();  // [ui]
    // Stops the polling thread and destroys the master and then the devices in
    // list order. The caller closes the port first. A polling thread still
    // inside a driver call after kPollStopWait keeps its master and devices:
    // they are destroyed by ReapRetired once that call has returned.
    ~CCOM_Obj();  // [ui]
    CCOM_Obj(const CCOM_Obj &) = delete;
    CCOM_Obj &operator=(const CCOM_Obj &) = delete;

    // Live start: the polling thread begins its first pass.
    void StartPolling();  // [ui]

    // A consistent copy of one data record; false when the indices name none.
    bool CopySignal(int devIdx, int sigIdx, sTagData_dll &out) const;  // [ui]
    // Consistent copies of all records of a device, one lock for all.
    bool CopyDeviceData(int devIdx, std::vector<sTagData_dll> &out) const;  // [ui]
    // Stores value as WriteValue (its type and its 8 value bytes), then WriteReq 2.
    bool RequestWrite(int devIdx, int sigIdx, const VARIANT &value);  // [ui]
    // Runs f(record) on one record under the data lock (for a read and a
    // write request taken together); false when the indices name none.
    template <class F> bool WithSignal(int devIdx, int sigIdx, F &&f) {  // [ui]
        std::lock_guard<std::mutex> lk(dataLock_);
        sTagData_dll *rec = Record(devIdx, sigIdx);
        if (!rec) return false;
        f(*rec);
        return true;
    }
    std::mutex &DataLock() const { return dataLock_; }  // [any]

    // Destroys what destruction left behind once its polling thread has ended.
    // Also run by every construction and destruction of a port.
    static void ReapRetired();     // [ui]
    static size_t RetiredCount();  // [ui] ports whose leftovers still wait

    std::unique_ptr<CRead_Vega> pPollThread;
    std::unique_ptr<CCOM_master> pMaster;
    v_CDivObj vCDivObj;
    ManualResetEvent hPollDone;

private:
    sTagData_dll *Record(int devIdx, int sigIdx) const;  // caller holds dataLock_

    mutable std::mutex dataLock_;
};
