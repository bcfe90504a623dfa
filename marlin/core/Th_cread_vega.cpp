#include "Th_cread_vega.h"

#include <algorithm>
#include <system_error>

#include "Ccom_obj.h"
#include "thread_priority.h"

CRead_Vega::CRead_Vega(CCOM_Obj *port, ManualResetEvent *done) : port_(port), done_(done) {}

CRead_Vega::~CRead_Vega() { Join(); }

bool CRead_Vega::Start() {
    if (serial::StartTimeCritical(thread_, [this] { Run(); })) return true;
    // No thread: nothing will ever poll, and nothing needs waiting for.
    std::lock_guard<std::mutex> lk(m_);
    ended_ = true;
    return false;
}

void CRead_Vega::Resume() {
    {
        std::lock_guard<std::mutex> lk(m_);
        gateOpen_ = true;
        resumed_.store(true);
    }
    cv_.notify_all();
}

void CRead_Vega::Terminate() {
    {
        std::lock_guard<std::mutex> lk(m_);
        terminate_.store(true, std::memory_order_release);
        gateOpen_ = true;
    }
    cv_.notify_all();
}

bool CRead_Vega::WaitEnded(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lk(m_);
    return cv_.wait_for(lk, timeout, [this] { return ended_; });
}

bool CRead_Vega::Ended() const {
    std::lock_guard<std::mutex> lk(m_);
    return ended_;
}

void CRead_Vega::Detach() {
    std::lock_guard<std::mutex> lk(m_);
    port_ = nullptr;
    done_ = nullptr;
}

bool CRead_Vega::Join() { return serial::JoinThread(thread_); }

void CRead_Vega::Run() {
    {
        std::unique_lock<std::mutex> lk(m_);
        cv_.wait(lk, [this] { return gateOpen_; });
    }
    bool finished = false;
    try {
        Loop();
        finished = true;
    } catch (...) {
        // A driver call that throws ends the polling of this port, silently
        // and without the done event.
    }
    {
        std::lock_guard<std::mutex> lk(m_);
        if (finished && done_) done_->set();
        ended_ = true;
    }
    cv_.notify_all();
}

void CRead_Vega::Loop() {
    CCOM_master *master = nullptr;
    while (!Terminating()) {
        size_t count = 0;
        {
            std::lock_guard<std::mutex> lk(m_);
            if (!port_) return;
            count = port_->vCDivObj.size();
        }
        PauseIfIdle(count);
        for (size_t i = 0; i < count; ++i) {
            {
                std::lock_guard<std::mutex> lk(m_);
                if (Terminating() || !port_ || i >= port_->vCDivObj.size()) return;
                CDivObj &dev = *port_->vCDivObj[i];
                fnUpdate = dev.Binding.fnUpdateData;
                fnRead = dev.Binding.fnReadData;
                param = dev.param;
                pSigData = dev.pSigData.data();
                master = port_->pMaster.get();
                if (master) master->SetDeviceStats(&dev.Stats);
            }
            if (Terminating()) return;
            if (fnUpdate) fnUpdate(param, kThirdArg, kThirdArg);
            // The device may go with the next configuration change: its
            // counters are not reached past its own poll.
            if (master) master->SetDeviceStats(nullptr);
            {
                // The GUI thread copies records under the same lock, so it
                // never sees a value half-written or a time stamp that does
                // not belong to the value.
                std::lock_guard<std::mutex> lk(m_);
                if (Terminating() || !port_) return;
                std::lock_guard<std::mutex> data(port_->DataLock());
                if (fnRead) fnRead(param, pSigData);
            }
        }
    }
}

void CRead_Vega::PauseIfIdle(size_t devices) {
    // A pass on a port that is not open (its exchanges fail at once) or has
    // no devices would go round at full speed: such a pass waits the port's
    // WaitTime first, and a termination request ends the wait.
    std::unique_lock<std::mutex> lk(m_);
    if (!port_ || !port_->pMaster) return;
    if (devices > 0 && port_->pMaster->IsOpen()) return;
    const std::chrono::milliseconds pause(std::max<int>(port_->pMaster->WaitTime, kMinIdlePauseMs));
    cv_.wait_for(lk, pause, [this] { return Terminating(); });
}
