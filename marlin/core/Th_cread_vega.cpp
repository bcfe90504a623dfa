#include "Th_cread_vega.h"

#include <algorithm>
#include <system_error>

#include "Ccom_obj.h"
#include "Poll_priority.h"
#include "Fresh_values.h"
#include "dialogs.h"
#include "thread_priority.h"

CRead_Vega::CRead_Vega(CCOM_Obj *port, ManualResetEvent *done) : port_(port), done_(done) {}

CRead_Vega::~CRead_Vega() { Join(); }

bool CRead_Vega::Start() {
    int refused = 0;
    if (serial::StartTimeCritical(
            thread_, [this] { Run(); }, &refused)) {
        NotePollPriority(refused);
        return true;
    }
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

void CRead_Vega::SetFreshSink(FreshValues *sink, size_t index) {
    std::lock_guard<std::mutex> lk(m_);
    fresh_ = sink;
    freshIndex_ = index;
}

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
            master = port_->pMaster.get();
        }
        PauseIfIdle(count);
        const uint64_t framesBefore = master ? master->FramesWritten() : 0;
        for (size_t i = 0; i < count; ++i) {
            CDivObj *dev = nullptr;
            {
                std::lock_guard<std::mutex> lk(m_);
                if (Terminating() || !port_ || i >= port_->vCDivObj.size()) return;
                dev = port_->vCDivObj[i].get();
                fnUpdate = dev->Binding.fnUpdateData;
                fnRead = dev->Binding.fnReadData;
                param = dev->param;
                pSigData = dev->pSigData.data();
                master = port_->pMaster.get();
            }
            if (Terminating()) return;
            // A demoted device is polled only when its probe is due; its
            // records are still read, so that the host's copies and the
            // write hand-over stay as the driver has them.
            const bool polled = dev->Health.BeginPass(DeviceHealth::Clock::now());
            if (polled) {
                if (master) master->SetDeviceStats(&dev->Stats, &dev->Health);
                if (fnUpdate) fnUpdate(param, kThirdArg, kThirdArg);
                // The device may go with the next configuration change: its
                // counters are not reached past its own poll.
                if (master) master->SetDeviceStats(nullptr);
                if (master) Judge(*master, *dev);
            }
            {
                // The GUI thread copies records under the same lock, so it
                // never sees a value half-written or a time stamp that does
                // not belong to the value.
                std::lock_guard<std::mutex> lk(m_);
                if (Terminating() || !port_) return;
                {
                    std::lock_guard<std::mutex> data(port_->DataLock());
                    if (fnRead) fnRead(param, pSigData);
                }
                // A poll's records go to the clients now, not at the next
                // tick: the GUI thread is told (with m_ held, so that no mark
                // follows SetFreshSink(nullptr)). A device that was not
                // polled brought nothing new.
                if (polled && fresh_) fresh_->Mark(freshIndex_);
            }
        }
        if (master) Notify(*master);
        // A pass that put nothing on the line (every device held by the
        // late-reply guard or waiting for its probe) would go round at full
        // speed: it pauses briefly.
        if (master && count > 0 && master->FramesWritten() == framesBefore) Pause(kMinIdlePauseMs);
    }
}

void CRead_Vega::Judge(CCOM_master &master, CDivObj &dev) {
    DeviceHealth::Policy policy;
    policy.demoteAfter = master.DemoteAfter;
    policy.period = std::chrono::seconds(std::max<int>(master.DemotePeriod, 1));
    const DeviceHealth::Change change = dev.Health.EndPass(policy, DeviceHealth::Clock::now());
    if (change == DeviceHealth::Change::None) return;
    const bool demoted = change == DeviceHealth::Change::Demoted;
    dev.Stats.SetDemoted(demoted);
    const std::string who = "COM" + std::to_string(master.COM_Num) + ", " + DeviceText(dev);
    if (demoted)
        Dialogs().log(who + ": не отвечает (" + std::to_string(dev.Health.FailedInARow()) +
                      " запросов подряд без ответа); демотировано: опрос раз в " +
                      std::to_string(policy.period.count() / 1000) + " с, пока не ответит");
    else
        Dialogs().log(who + ": снова отвечает; опрос обычный");
}

std::string CRead_Vega::DeviceText(const CDivObj &dev) {
    return (dev.Name.empty() ? dev.DrvName : dev.Name) + " (адрес " + std::to_string(dev.Link.ModAddr & 0xFF) + ")";
}

void CRead_Vega::Notify(CCOM_master &master) {
    // One notice per port, naming the devices concerned; it changes only
    // when the port's state does, and goes when all is well again. The state
    // (line down, which devices are demoted) is compared first, so that a
    // pass on a healthy line builds no text.
    const bool down = master.LineDown();
    std::string devices, demoted;
    {
        std::lock_guard<std::mutex> lk(m_);
        if (!port_) return;
        uint64_t state = down ? 1 : 0;
        for (size_t i = 0; i < port_->vCDivObj.size(); ++i)
            if (port_->vCDivObj[i]->Health.Demoted()) state = state * 1000003 + i + 2;
        if (state == noticeState_) return;
        noticeState_ = state;
        for (const auto &d : port_->vCDivObj) {
            const std::string text = DeviceText(*d);
            devices += (devices.empty() ? "" : ", ") + text;
            if (d->Health.Demoted()) demoted += (demoted.empty() ? "" : ", ") + text;
        }
    }
    const std::string port = "COM" + std::to_string(master.COM_Num);
    std::string text;
    if (down)
        text = port + " (" + master.LinePath() + "): нет связи с портом. Устройства: " + devices +
               ". Опрос продолжается, порт открывается снова.";
    else if (!demoted.empty())
        text = port + ": не отвечают и опрашиваются раз в " + std::to_string(std::max<int>(master.DemotePeriod, 1)) +
               " с: " + demoted + ".";
    if (text == notice_) return;
    notice_ = text;
    Dialogs().notice(port, text);
}

void CRead_Vega::Pause(int ms) {
    std::unique_lock<std::mutex> lk(m_);
    cv_.wait_for(lk, std::chrono::milliseconds(ms), [this] { return Terminating(); });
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
