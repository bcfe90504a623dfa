// SparkplugNode: the program as a Sparkplug B edge node on an MQTT broker.
// One Sparkplug device per instrument, one metric per published tag.
//
// The publishing pass hands it each tag's published state (Offer) and, at the
// pass's end, whether each device answers (EndPass); neither ever waits for
// the broker: Offer keeps the change in the pass's batch when it is one to
// report (by exception, outside the metric's deadband), and EndPass hands the
// batch to the worker thread through a bounded queue (the oldest batch gives
// way when the worker lags, counted as dropped).
//
// The worker thread owns the MQTT connection: NBIRTH (with bdSeq) and a
// DBIRTH per device on every connection and on a host's Rebirth command,
// DDATA for the changes, DDEATH when a device stops answering and DBIRTH when
// it answers again, and NDEATH as the connection's will. While no broker is
// reachable it keeps the changes in the store-and-forward buffer on disk and
// tries again with a growing pause; once connected it sends the births, then
// what the buffer holds (flagged historical, oldest first), then the live
// changes. DCMD metric writes are decoded on the MQTT library's thread and
// queued for the core to check and carry out (TakeCommands).
//
// Threads: the constructor, Start, Stop and TakeCommands are [ui]; Offer and
// EndPass are [poll] or [ui], whichever runs the pass (passLock_ serialises
// them); Stats is [any]; the rest is the worker's ([io]).
// Lock order: passLock_ before queueLock_; cmdLock_ is a leaf.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sparkplug_settings.h"
#include "sparkplug_types.h"

namespace sparkplug {

class StoreForward;

class SparkplugNode {
public:
    using LogFn = std::function<void(const std::string &)>;  // [any]

    SparkplugNode(Settings settings, NodeModel model, LogFn log);  // [ui]
    ~SparkplugNode();                                              // [ui] stops
    SparkplugNode(const SparkplugNode &) = delete;
    SparkplugNode &operator=(const SparkplugNode &) = delete;

    // Opens the buffer and starts the worker; false (logged, nothing
    // started) when the buffer cannot be made.
    bool Start(const std::string &bufferPath);  // [ui]
    // Sends NDEATH when connected, disconnects and ends the worker.
    void Stop();  // [ui]

    // The pass published metric i with this state.
    void Offer(uint32_t metric, const Sample &s);  // [poll]/[ui]
    // The pass ended; answering[d]: device d answers.
    void EndPass(const std::vector<bool> &answering);  // [poll]/[ui]

    // The metric writes hosts asked for since the last call.
    std::vector<Command> TakeCommands();  // [ui]

    Status Stats() const;  // [any]

    // The topic of a message type ("NBIRTH", "DDATA", ...); device empty for
    // the node's own.
    std::string Topic(const char *type, const std::string &device = {}) const;  // [any]

private:
    struct Batch {
        std::vector<std::pair<uint32_t, Sample>> changes;
        std::vector<bool> answering;
    };
    class Mqtt;

    void Run();  // [io]
    // Connected, and the primary host (if one is named) online: births,
    // data and deaths may go out.
    bool Ready() const { return connected_.load() && (settings_.primaryHost.empty() || hostOnline_.load()); }
    bool Connect();                // [io]
    void Disconnected();           // [io]
    bool Births();                 // [io]
    bool DeviceBirth(uint32_t d);  // [io]
    bool DeviceDeath(uint32_t d);  // [io]
    bool NodeData();               // [io]
    bool Drain();                  // [io] the buffer, historical
    bool SendData(const std::vector<std::pair<uint32_t, Sample>> &changes, bool historical);  // [io]
    void Buffer(const std::vector<std::pair<uint32_t, Sample>> &changes);                     // [io]
    bool Publish(const std::string &topic, const std::vector<uint8_t> &payload);              // [io]
    uint64_t NextSeq();                                                                       // [io]
    void Apply(Batch &b);                                                                     // [io]
    void OnMessage(const std::string &topic, const uint8_t *data, size_t len);                // [io] MQTT thread

    const Settings settings_;
    const NodeModel model_;
    const LogFn log_;
    std::vector<uint64_t> alias_;  // per metric

    // The pass's side. Guarded by passLock_.
    std::mutex passLock_;
    std::vector<Sample> offered_;      // last reported state per metric
    std::vector<uint8_t> hasOffered_;  // a state was reported
    Batch pending_;

    // Hand-over. Guarded by queueLock_.
    std::mutex queueLock_;
    std::condition_variable wake_;
    std::deque<Batch> queue_;
    static constexpr size_t kMaxQueued = 64;  // passes waiting for the worker
    bool stop_ = false;

    // Commands. Guarded by cmdLock_ (a leaf).
    std::mutex cmdLock_;
    std::vector<Command> commands_;
    static constexpr size_t kMaxCommands = 1000;

    // The worker's own ([io]).
    std::unique_ptr<Mqtt> mqtt_;
    std::thread worker_;
    std::vector<Sample> current_;      // latest state per metric
    std::vector<uint8_t> hasCurrent_;  // a state came
    std::vector<bool> answering_;      // per device, as the pass saw it
    std::vector<bool> alive_;          // per device, as the broker was told (DBIRTH sent, no DDEATH since)
    uint32_t answeringCount_ = 0;      // what the node's status metric said last
    uint64_t bdSeq_ = 0;
    uint64_t seq_ = 0;
    uint32_t backoffS_ = 1;
    bool dropping_ = false;  // the buffer is dropping its oldest (an episode, logged at its start and end)
    uint64_t droppedInEpisode_ = 0;
    std::chrono::steady_clock::time_point nextPeriod_{};
    std::atomic<bool> rebirth_{false};
    std::atomic<bool> stopping_{false};    // Stop was called ([ui] sets, [io] reads)
    std::atomic<bool> lost_{false};        // the MQTT library saw the connection go
    std::atomic<bool> hostOnline_{false};  // the primary host's last STATE said online
    bool born_ = false;                    // NBIRTH went out since the node became ready
    std::unique_ptr<StoreForward> buffer_;

    // Status ([any]).
    std::atomic<bool> connected_{false};
    std::atomic<uint64_t> sent_{0};
    std::atomic<uint64_t> buffered_{0};
    std::atomic<uint64_t> dropped_{0};
};

}  // namespace sparkplug
