// A driver for testing the polling thread: its calls are logged in order, a
// poll can be held inside fnUpdateData until the test lets it go, and its
// data records carry a pattern that shows a torn copy. Bound straight into
// device objects (no library): what it checks is the host's side of the calls.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Cdev_obj.h"
#include "filetime.h"

namespace probe {

struct Device {
    int id = 0;
    int tags = 4;
    std::atomic<int> updates{0};
    std::atomic<int> reads{0};
    std::atomic<bool> throwInUpdate{false};
    std::atomic<int> takenWrites{0};
    std::atomic<int> tornWrites{0};
    uint64_t counter = 0;  // [poll]
};

class Driver {
public:
    static Driver &Get() {
        static Driver d;
        return d;
    }

    // A device object bound to this driver, with `tags` zeroed records.
    std::unique_ptr<CDivObj> Make(int id, int tags = 4) {
        auto dev = std::make_shared<Device>();
        dev->id = id;
        dev->tags = tags;
        uint32_t handle;
        {
            std::lock_guard<std::mutex> lk(m_);
            handle = next_++;
            devices_[handle] = dev;
        }
        auto obj = std::make_unique<CDivObj>();
        obj->Binding.DllName = "probe";
        obj->Binding.fnUpdateData = &Update;
        obj->Binding.fnReadData = &Read;
        obj->Binding.fnDeleteDevice = &Delete;
        obj->param = handle;
        obj->SigCount = tags;
        obj->pSigData.assign(static_cast<size_t>(tags), sTagData_dll{});
        return obj;
    }
    std::shared_ptr<Device> Dev(int id) {
        std::lock_guard<std::mutex> lk(m_);
        for (auto &[h, d] : devices_)
            if (d->id == id) return d;
        for (auto it = deleted_.rbegin(); it != deleted_.rend(); ++it)
            if ((*it)->id == id) return *it;
        return nullptr;
    }

    // Holds every poll inside fnUpdateData until Release.
    void Hold() {
        std::lock_guard<std::mutex> lk(m_);
        hold_ = true;
    }
    void Release() {
        {
            std::lock_guard<std::mutex> lk(m_);
            hold_ = false;
        }
        cv_.notify_all();
    }
    // Waits until a poll is being held.
    bool WaitHeld(std::chrono::milliseconds t) {
        std::unique_lock<std::mutex> lk(m_);
        return cv_.wait_for(lk, t, [this] { return held_ > 0; });
    }

    std::vector<std::string> Log() {
        std::lock_guard<std::mutex> lk(m_);
        return log_;
    }
    bool Logged(const std::string &e) {
        std::lock_guard<std::mutex> lk(m_);
        for (const auto &s : log_)
            if (s == e) return true;
        return false;
    }
    void Reset() {
        std::lock_guard<std::mutex> lk(m_);
        log_.clear();
        deleted_.clear();
        hold_ = false;
        held_ = 0;
    }

private:
    std::shared_ptr<Device> Find(uint32_t h) {
        std::lock_guard<std::mutex> lk(m_);
        auto it = devices_.find(h);
        return it == devices_.end() ? nullptr : it->second;
    }
    void Note(const std::string &e) {
        std::lock_guard<std::mutex> lk(m_);
        log_.push_back(e);
    }

    static int32_t DRV_STDCALL Update(uint32_t h, uint32_t, uint32_t) {
        Driver &d = Get();
        auto dev = d.Find(h);
        if (!dev) return 40;
        d.Note("U" + std::to_string(dev->id));
        dev->updates++;
        // A real poll waits for its exchanges; the probe takes a moment too,
        // so that a polling thread at real-time priority leaves the test room.
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        {
            std::unique_lock<std::mutex> lk(d.m_);
            if (d.hold_) {
                ++d.held_;
                d.cv_.notify_all();
                d.cv_.wait(lk, [&d] { return !d.hold_; });
                --d.held_;
            }
        }
        d.Note("E" + std::to_string(dev->id));
        if (dev->throwInUpdate) throw std::runtime_error("driver fault");
        return 40;
    }

    // Every record gets the same counter as value and as time stamp, and its
    // parity as quality; a write request must carry equal 32-bit halves.
    static int32_t DRV_STDCALL Read(uint32_t h, sTagData_dll *recs) {
        Driver &d = Get();
        auto dev = d.Find(h);
        if (!dev) return 30;
        d.Note("R" + std::to_string(dev->id));
        dev->reads++;
        const uint64_t n = ++dev->counter;
        for (int i = 0; i < dev->tags; ++i) {
            sTagData_dll &r = recs[i];
            r.Value.vt = VT_UI8;
            r.Value.ullVal = n;
            r.Quality = static_cast<uint8_t>(n & 1);
            r.TimeStamp = U64ToFileTime(n);
            if (r.WriteReq == DRV_WRITE_REQUESTED) {
                const uint64_t v = r.WriteValue.ullVal;
                if ((v >> 32) != (v & 0xffffffffu) || r.WriteValue.vt != VT_UI8) dev->tornWrites++;
                dev->takenWrites++;
                r.WriteReq = 0;
            }
        }
        return 30;
    }

    static void DRV_STDCALL Delete(uint32_t h) {
        Driver &d = Get();
        std::lock_guard<std::mutex> lk(d.m_);
        auto it = d.devices_.find(h);
        if (it == d.devices_.end()) return;
        d.log_.push_back("D" + std::to_string(it->second->id));
        d.deleted_.push_back(it->second);
        d.devices_.erase(it);
    }

    std::mutex m_;
    std::condition_variable cv_;
    std::map<uint32_t, std::shared_ptr<Device>> devices_;
    std::vector<std::shared_ptr<Device>> deleted_;
    std::vector<std::string> log_;
    uint32_t next_ = 1;
    bool hold_ = false;
    int held_ = 0;
};

}  // namespace probe
