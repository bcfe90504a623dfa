/*
 * Runs the Sparkplug B edge node. The pass side (Offer, EndPass) filters changes into a batch
 * under passLock_ and queues it under queueLock_. A single worker thread (Run) takes that queue,
 * owns the Paho client, and either publishes births, data and deaths or stores the changes in the
 * StoreForward buffer. born_ gates every send, and Disconnected or the primary host going offline
 * clears it, so each new connection starts with Births again. Commands arrive on the MQTT
 * library's thread in OnMessage, which only sets atomics or queues Commands under cmdLock_ for
 * TakeCommands.
 */
#include "sparkplug_node.h"

#include <MQTTClient.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>

#include "sparkplug_payload.h"
#include "sparkplug_report.h"
#include "store_forward.h"

namespace sparkplug {

namespace {

using Clock = std::chrono::steady_clock;

// Wall-clock milliseconds since the epoch, used for payload and sample timestamps; scheduling uses
// the steady Clock instead, so a clock change does not disturb reconnect or period timing.
uint64_t NowMs() {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
}

// The node's own metrics and their aliases (device metrics start at kFirstAlias).
const std::string kBdSeq = "bdSeq";
const std::string kRebirth = kRebirthMetric;
const std::string kPorts = "Status/Ports";
const std::string kDevices = "Status/Devices";
const std::string kAnswering = "Status/Devices answering";
// The node's own metrics take aliases 1 to 5, and device metric i takes kFirstAlias + i (metric 0
// gets 100, metric 7 gets 107), so the two ranges stay apart.
enum : uint64_t { kAliasBdSeq = 1, kAliasRebirth, kAliasPorts, kAliasDevices, kAliasAnswering, kFirstAlias = 100 };

// A good sample holding an integer in its value bits, stamped now; the node's counters and bdSeq
// are sent this way.
Sample Counter(uint64_t v) {
    Sample s;
    s.value.bits = v;
    s.timeMs = NowMs();
    s.good = true;
    return s;
}

}  // namespace

// The Paho client of one node: created once, connected again after each loss.
class SparkplugNode::Mqtt {
public:
    // Null until Start creates it; the destructor frees the client only if creation succeeded.
    MQTTClient client = nullptr;
    ~Mqtt() {
        if (client) MQTTClient_destroy(&client);
    }
};

// Sizes every per-metric vector to the model's metric count and every per-device vector to its
// device count. All devices start as answering but not alive. alias_ is written only here, which
// lets OnMessage read it from the library thread.
SparkplugNode::SparkplugNode(Settings settings, NodeModel model, LogFn log)
    : settings_(std::move(settings)), model_(std::move(model)), log_(std::move(log)) {
    const size_t n = model_.metrics.size();
    alias_.resize(n);
    for (size_t i = 0; i < n; ++i) alias_[i] = kFirstAlias + i;
    offered_.resize(n);
    hasOffered_.assign(n, 0);
    current_.resize(n);
    hasCurrent_.assign(n, 0);
    answering_.assign(model_.devices.size(), true);
    alive_.assign(model_.devices.size(), false);
    answeringCount_ = static_cast<uint32_t>(model_.devices.size());
}

// Stop returns at once when the worker never started.
SparkplugNode::~SparkplugNode() { Stop(); }

// Example: group G, node N, type DDATA, device pump gives spBv1.0/G/DDATA/N/pump; an empty device
// gives the node's topic spBv1.0/G/DDATA/N.
std::string SparkplugNode::Topic(const char *type, const std::string &device) const {
    std::string t = "spBv1.0/" + settings_.group + "/" + type + "/" + settings_.node;
    if (!device.empty()) t += "/" + device;
    return t;
}

// The buffer is opened first, so the worker always has somewhere to put changes. The client is
// created with the first broker address only, while Connect later offers the whole list, so
// brokers must not be empty.
bool SparkplugNode::Start(const std::string &bufferPath) {
    buffer_ = std::make_unique<StoreForward>();
    std::string error;
    if (!buffer_->Open(bufferPath, settings_.bufferSize, error)) {
        log_("MQTT: буфер на время отсутствия брокера не создан (" + error + "); публикация в MQTT не запущена");
        buffer_.reset();
        return false;
    }
    mqtt_ = std::make_unique<Mqtt>();
    MQTTClient_createOptions co = MQTTClient_createOptions_initializer;
    co.MQTTVersion = MQTTVERSION_3_1_1;
    if (MQTTClient_createWithOptions(&mqtt_->client, settings_.brokers[0].c_str(), settings_.clientId.c_str(),
                                     MQTTCLIENT_PERSISTENCE_NONE, nullptr, &co) != MQTTCLIENT_SUCCESS) {
        log_("MQTT: клиент не создан (адрес " + settings_.brokers[0] + "); публикация в MQTT не запущена");
        mqtt_.reset();
        return false;
    }
    // The connection-lost callback only sets lost_, which the worker acts on after its wait; the
    // message callback runs on the library's thread and must free both the message and the topic.
    MQTTClient_setCallbacks(
        mqtt_->client, this, [](void *ctx, char *) { static_cast<SparkplugNode *>(ctx)->lost_.store(true); },
        [](void *ctx, char *topic, int topicLen, MQTTClient_message *m) -> int {
            // A topicLen of 0 means the library passed a NUL-terminated topic.
            const std::string t = topicLen > 0 ? std::string(topic, static_cast<size_t>(topicLen)) : std::string(topic);
            static_cast<SparkplugNode *>(ctx)->OnMessage(t, static_cast<const uint8_t *>(m->payload),
                                                         static_cast<size_t>(m->payloadlen));
            MQTTClient_freeMessage(&m);
            MQTTClient_free(topic);
            // Returning 1 tells the library the message was handled.
            return 1;
        },
        nullptr);
    log_("MQTT: узел Sparkplug B " + settings_.group + "/" + settings_.node + ", устройств " +
         std::to_string(model_.devices.size()) + ", метрик " + std::to_string(model_.metrics.size()) + "; брокер " +
         settings_.brokers[0] + (settings_.brokers.size() > 1 ? " (и резервные)" : ""));
    // The worker starts only after the buffer, the client and its callbacks are in place.
    worker_ = std::thread([this] { Run(); });
    return true;
}

// stopping_ is set first, so no new connection attempt begins. stop_ is set under queueLock_, so
// the wait predicate cannot miss it. The client is destroyed only after join, once the worker can
// no longer use it.
void SparkplugNode::Stop() {
    if (!worker_.joinable()) return;
    stopping_ = true;  // no new connection attempt
    {
        std::lock_guard<std::mutex> lk(queueLock_);
        stop_ = true;
    }
    wake_.notify_all();
    worker_.join();
    mqtt_.reset();
}

// Each counter is loaded separately, so the four values need not come from the same instant.
Status SparkplugNode::Stats() const {
    Status s;
    s.connected = connected_.load();
    s.sent = sent_.load();
    s.buffered = buffered_.load();
    s.dropped = dropped_.load();
    return s;
}

// ---- the pass's side ----

void SparkplugNode::Offer(uint32_t metric, const Sample &s) {
    // Out-of-range metrics are ignored. A metric's first state is always reported; later ones only
    // when Reportable judges them different enough from the last reported state.
    if (metric >= offered_.size()) return;
    std::lock_guard<std::mutex> lk(passLock_);
    Sample &last = offered_[metric];
    if (hasOffered_[metric] && !Reportable(model_.metrics[metric], last, s)) return;
    hasOffered_[metric] = 1;
    last = s;
    pending_.changes.emplace_back(metric, s);
}

// The pass's batch is taken under passLock_ and that lock is released before queueLock_ is taken,
// so the two are never held together here.
void SparkplugNode::EndPass(const std::vector<bool> &answering) {
    Batch b;
    {
        std::lock_guard<std::mutex> lk(passLock_);
        b = std::move(pending_);
        pending_ = Batch{};
    }
    b.answering = answering;
    {
        std::lock_guard<std::mutex> lk(queueLock_);
        // At most kMaxQueued (64) batches wait. A 65th evicts the oldest, and that batch's change
        // count is added to dropped_.
        if (queue_.size() >= kMaxQueued) {
            // The worker is far behind: the oldest pass's changes go.
            dropped_ += queue_.front().changes.size();
            queue_.pop_front();
        }
        queue_.push_back(std::move(b));
    }
    wake_.notify_one();
}

// Returns the pending commands and leaves the list empty.
std::vector<Command> SparkplugNode::TakeCommands() {
    std::lock_guard<std::mutex> lk(cmdLock_);
    return std::exchange(commands_, {});
}

// ---- the worker ----

void SparkplugNode::Run() {
    // A zero time point makes the first connection attempt immediate.
    Clock::time_point nextAttempt{};
    bool warned = false;
    for (;;) {
        // An attempt is made only when disconnected, not stopping, and past the backoff pause;
        // Connect blocks at most its timeout per broker.
        if (!connected_.load() && !stopping_.load() && Clock::now() >= nextAttempt) {
            if (Connect()) {
                backoffS_ = 1;
                warned = false;
            } else {
                if (!warned)
                    log_("MQTT: брокер недоступен (" + settings_.brokers[0] +
                         "); попытки соединения продолжаются, изменения сохраняются в буфер");
                warned = true;
                nextAttempt = Clock::now() + std::chrono::seconds(backoffS_);
                // With reconnectMaxS 30, the pauses are 1, 2, 4, 8, 16, then 30 s. A successful
                // connection resets the pause to 1 and re-arms the one-time warning.
                backoffS_ = std::min(backoffS_ * 2, settings_.reconnectMaxS);
            }
        }
        std::deque<Batch> batches;
        bool stopping;
        {
            std::unique_lock<std::mutex> lk(queueLock_);
            // While buffered data can be sent, the wait returns at once so draining continues each
            // loop. Otherwise it sleeps up to 200 ms unless stopped, handed a batch, or asked to
            // rebirth.
            const bool draining = Ready() && born_ && buffer_->Size() > 0;
            wake_.wait_for(lk, draining ? std::chrono::milliseconds(0) : std::chrono::milliseconds(200),
                           [this] { return stop_ || !queue_.empty() || rebirth_.load(); });
            // All queued batches are taken at once and handled outside the lock, so EndPass never
            // waits for the network.
            batches.swap(queue_);
            stopping = stop_;
        }
        // A loss seen by the callback or by a failed publish is acted on here, before anything
        // else is sent.
        if (connected_.load() && (lost_.load() || !MQTTClient_isConnected(mqtt_->client))) Disconnected();
        if (!Ready() && born_) {
            // The primary host went away: nothing goes out until it is back.
            born_ = false;
            std::fill(alive_.begin(), alive_.end(), false);
            log_("MQTT: главный хост " + settings_.primaryHost + " не в сети; изменения сохраняются в буфер");
        }
        // Births returns false on any failed publish, which leaves born_ false, so the whole birth
        // sequence is retried on the next loop.
        if (Ready() && !born_) born_ = Births();
        // Batches are applied in queue order even when not ready, since Apply then puts them in
        // the buffer.
        for (Batch &b : batches) Apply(b);
        // exchange clears the request only when it is acted on, so a Rebirth that arrives while
        // not ready waits until the node is ready.
        if (Ready() && born_ && rebirth_.exchange(false)) {
            log_("MQTT: команда Rebirth: сведения об узле и устройствах отправляются заново");
            Births();
        }
        if (Ready() && born_ && buffer_->Size() > 0) Drain();
        // A periodS of 0 turns the periodic report off; otherwise every metric with a state is
        // resent as live data.
        if (Ready() && born_ && settings_.periodS && Clock::now() >= nextPeriod_) {
            nextPeriod_ = Clock::now() + std::chrono::seconds(settings_.periodS);
            std::vector<std::pair<uint32_t, Sample>> all;
            for (uint32_t m = 0; m < current_.size(); ++m)
                if (hasCurrent_[m]) all.emplace_back(m, current_[m]);
            SendData(all, false);
        }
        // The stop check comes after the sends, so batches taken on the last loop are still
        // applied or buffered.
        if (stopping) break;
    }
    if (connected_.load()) {
        // A clean end: the hosts learn it from NDEATH as they would from the will.
        std::vector<OutMetric> om{{&kBdSeq, 0, DataType::UInt64, nullptr, false, false}};
        // The current connection's bdSeq, the same value Connect put into the will.
        const Sample bd = Counter(bdSeq_);
        om[0].sample = &bd;
        Publish(Topic("NDEATH"), EncodePayload(NowMs(), std::nullopt, om));
        MQTTClient_disconnect(mqtt_->client, 1000);
        connected_ = false;
    }
    // The buffer is synced whether or not a connection existed, so undelivered changes remain on
    // disk.
    buffer_->Sync();
    log_("MQTT: публикация остановлена (отправлено " + std::to_string(sent_.load()) + ", в буфере " +
         std::to_string(buffer_->Size()) + ", отброшено " + std::to_string(dropped_.load()) + ")");
}

// Connects to any configured broker with NDEATH registered as the will. On success it subscribes
// to NCMD, to every device's DCMD, and to the STATE topic when a primary host is named. TLS
// options are set only when a CA or certificate file is given.
bool SparkplugNode::Connect() {
    MQTTClient_connectOptions opts = MQTTClient_connectOptions_initializer;
    opts.keepAliveInterval = 10;
    opts.cleansession = 1;
    opts.connectTimeout = 2;  // a close waits for an attempt under way at most this long per broker
    std::vector<char *> uris;
    // The library takes char* URIs; the strings stay owned by settings_, which outlives the call.
    for (const std::string &u : settings_.brokers) uris.push_back(const_cast<char *>(u.c_str()));
    opts.serverURIs = uris.data();
    opts.serverURIcount = static_cast<int>(uris.size());
    if (!settings_.username.empty()) opts.username = settings_.username.c_str();
    if (!settings_.password.empty()) opts.password = settings_.password.c_str();
    MQTTClient_SSLOptions ssl = MQTTClient_SSLOptions_initializer;
    if (!settings_.caFile.empty() || !settings_.certFile.empty()) {
        if (!settings_.caFile.empty()) ssl.trustStore = settings_.caFile.c_str();
        if (!settings_.certFile.empty()) ssl.keyStore = settings_.certFile.c_str();
        if (!settings_.keyFile.empty()) ssl.privateKey = settings_.keyFile.c_str();
        opts.ssl = &ssl;
    }
    // NDEATH as the will, with this connection's bdSeq.
    const Sample bd = Counter(bdSeq_);
    // death and deathTopic must live until MQTTClient_connect returns, since the will options only
    // point at them.
    const std::vector<uint8_t> death =
        EncodePayload(NowMs(), std::nullopt, {{&kBdSeq, 0, DataType::UInt64, &bd, false, false}});
    const std::string deathTopic = Topic("NDEATH");
    MQTTClient_willOptions will = MQTTClient_willOptions_initializer;
    will.topicName = deathTopic.c_str();
    will.message = nullptr;
    will.payload.data = death.data();
    will.payload.len = static_cast<int>(death.size());
    will.qos = 1;
    will.retained = 0;
    opts.will = &will;
    // Cleared before connecting, so a loss flagged on the previous connection is not taken for
    // this one.
    lost_ = false;
    if (MQTTClient_connect(mqtt_->client, &opts) != MQTTCLIENT_SUCCESS) return false;
    // The + wildcard matches one topic level, so commands for any device id arrive.
    const std::string ncmd = Topic("NCMD"), dcmd = Topic("DCMD") + "/+";
    MQTTClient_subscribe(mqtt_->client, ncmd.c_str(), 1);
    MQTTClient_subscribe(mqtt_->client, dcmd.c_str(), 1);
    // Until the primary host's STATE says online, Ready stays false and nothing is born.
    hostOnline_ = false;
    if (!settings_.primaryHost.empty()) {
        const std::string state = "spBv1.0/STATE/" + settings_.primaryHost;
        MQTTClient_subscribe(mqtt_->client, state.c_str(), 1);
    }
    connected_ = true;
    log_("MQTT: соединение с брокером установлено (отправлено " + std::to_string(sent_.load()) + ", в буфере " +
         std::to_string(buffer_->Size()) + ", отброшено " + std::to_string(dropped_.load()) + ")");
    return true;
}

// Marks the node down and unborn, so the next connection sends births again, and marks every
// device not alive, so each gets a fresh DBIRTH.
void SparkplugNode::Disconnected() {
    connected_ = false;
    born_ = false;
    // A timeout of 0 does not wait for outstanding work, since the connection is already taken as
    // lost.
    MQTTClient_disconnect(mqtt_->client, 0);
    // 255 wraps to 0.
    bdSeq_ = (bdSeq_ + 1) % 256;  // the next connection's will and birth
    std::fill(alive_.begin(), alive_.end(), false);
    log_("MQTT: связь с брокером потеряна; изменения сохраняются в буфер (отправлено " + std::to_string(sent_.load()) +
         ", в буфере " + std::to_string(buffer_->Size()) + ", отброшено " + std::to_string(dropped_.load()) + ")");
}

// Returns the current sequence number and advances it, wrapping 255 to 0; Births resets it, so
// NBIRTH carries 0.
uint64_t SparkplugNode::NextSeq() {
    const uint64_t s = seq_;
    seq_ = (seq_ + 1) % 256;
    return s;
}

bool SparkplugNode::Publish(const std::string &topic, const std::vector<uint8_t> &payload) {
    MQTTClient_deliveryToken token = 0;
    // QoS 1, confirmed before the next: a message the broker has not taken
    // goes back into the buffer rather than being lost with the connection.
    if (MQTTClient_publish(mqtt_->client, topic.c_str(), static_cast<int>(payload.size()), payload.data(), 1, 0,
                           &token) != MQTTCLIENT_SUCCESS ||
        MQTTClient_waitForCompletion(mqtt_->client, token, 5000) != MQTTCLIENT_SUCCESS) {
        // Setting lost_ makes the next loop in Run treat the connection as gone.
        lost_ = true;
        return false;
    }
    ++sent_;
    return true;
}

// Sends NBIRTH with seq 0, then one DBIRTH per device in index order, and stops at the first
// failure. answeringCount_ is set to the count that NBIRTH reports, so NodeData publishes only
// later changes.
bool SparkplugNode::Births() {
    seq_ = 0;
    // Rebirth is announced as false; OnMessage requests a rebirth only when a host writes it as
    // true.
    const Sample bd = Counter(bdSeq_), reb = Counter(0), ports = Counter(model_.ports),
                 devs = Counter(model_.devices.size());
    uint32_t answering = 0;
    for (bool a : answering_) answering += a ? 1 : 0;
    answeringCount_ = answering;
    const Sample ans = Counter(answering);
    const std::vector<OutMetric> om{
        {&kBdSeq, kAliasBdSeq, DataType::UInt64, &bd, false, false},
        {&kRebirth, kAliasRebirth, DataType::Boolean, &reb, false, false},
        {&kPorts, kAliasPorts, DataType::UInt32, &ports, false, false},
        {&kDevices, kAliasDevices, DataType::UInt32, &devs, false, false},
        {&kAnswering, kAliasAnswering, DataType::UInt32, &ans, false, false},
    };
    if (!Publish(Topic("NBIRTH"), EncodePayload(NowMs(), NextSeq(), om))) return false;
    for (uint32_t d = 0; d < model_.devices.size(); ++d)
        if (!DeviceBirth(d)) return false;
    return true;
}

// Each metric goes out with name, alias, type and quality. A metric with no state yet is sent as
// null, so the host still learns that it exists.
bool SparkplugNode::DeviceBirth(uint32_t d) {
    const DeviceDef &dev = model_.devices[d];
    std::vector<OutMetric> om;
    om.reserve(dev.metrics.size());
    for (uint32_t m : dev.metrics) {
        const MetricDef &def = model_.metrics[m];
        om.push_back({&def.name, alias_[m], def.type, hasCurrent_[m] ? &current_[m] : nullptr, false, true});
    }
    if (!Publish(Topic("DBIRTH", dev.id), EncodePayload(NowMs(), NextSeq(), om))) return false;
    // alive_ changes only after the publish is confirmed.
    alive_[d] = true;
    return true;
}

bool SparkplugNode::DeviceDeath(uint32_t d) {
    // DDEATH carries no metrics, only a timestamp and seq.
    if (!Publish(Topic("DDEATH", model_.devices[d].id), EncodePayload(NowMs(), NextSeq(), {}))) return false;
    alive_[d] = false;
    log_("MQTT: устройство " + model_.devices[d].id + " не отвечает: DDEATH");
    return true;
}

// Sends only the answering count, by alias and without a name, and only when it differs from the
// last reported count: 5 reported and 4 now answering gives an NDATA with 4.
bool SparkplugNode::NodeData() {
    uint32_t answering = 0;
    for (bool a : answering_) answering += a ? 1 : 0;
    if (answering == answeringCount_) return true;
    const Sample ans = Counter(answering);
    if (!Publish(Topic("NDATA"),
                 EncodePayload(NowMs(), NextSeq(), {{nullptr, kAliasAnswering, DataType::UInt32, &ans, false, false}})))
        return false;
    answeringCount_ = answering;
    return true;
}

// Appends each change to the disk buffer. A true result from Push counts as one dropped change,
// and only the first drop of an episode is logged. Sync runs once per call rather than once per
// change.
void SparkplugNode::Buffer(const std::vector<std::pair<uint32_t, Sample>> &changes) {
    for (const auto &[m, s] : changes) {
        if (buffer_->Push({m, s})) {
            ++dropped_;
            ++droppedInEpisode_;
            if (!dropping_) {
                dropping_ = true;
                log_("MQTT: буфер полон (" + std::to_string(buffer_->Capacity()) +
                     " изменений): старейшие изменения отбрасываются");
            }
        }
    }
    buffer_->Sync();
    buffered_ = buffer_->Size();
}

bool SparkplugNode::SendData(const std::vector<std::pair<uint32_t, Sample>> &changes, bool historical) {
    // One DDATA per device, its metrics in the order they came. Up to
    // kInFlight messages go out before their confirmations are awaited (a
    // round trip per window rather than per message); from the first one not
    // confirmed on, the changes wait in the buffer.
    constexpr size_t kInFlight = 8;
    // The std::map orders devices by index; each device's list keeps the changes in arrival order.
    std::map<uint32_t, std::vector<size_t>> byDevice;
    for (size_t i = 0; i < changes.size(); ++i) byDevice[model_.metrics[changes[i].first].device].push_back(i);
    std::vector<std::pair<std::map<uint32_t, std::vector<size_t>>::iterator, MQTTClient_deliveryToken>> window;
    // fail buffers the changes of device from and of every later device, sorted by sample time;
    // stable_sort keeps equal times in order. Historical changes are not buffered again: Drain
    // pops them only after success, so they are still there.
    auto fail = [&](std::map<uint32_t, std::vector<size_t>>::iterator from) {
        lost_ = true;
        std::vector<std::pair<uint32_t, Sample>> rest;
        for (auto jt = from; jt != byDevice.end(); ++jt)
            for (size_t i : jt->second) rest.push_back(changes[i]);
        std::stable_sort(rest.begin(), rest.end(),
                         [](const auto &a, const auto &b) { return a.second.timeMs < b.second.timeMs; });
        if (!historical) Buffer(rest);
        return false;
    };
    // Waits on the window's tokens in order; the first unconfirmed token hands its device and all
    // later ones to fail.
    auto confirm = [&]() {
        for (const auto &[it, token] : window) {
            if (MQTTClient_waitForCompletion(mqtt_->client, token, 5000) != MQTTCLIENT_SUCCESS) return fail(it);
            ++sent_;
        }
        window.clear();
        return true;
    };
    for (auto it = byDevice.begin(); it != byDevice.end(); ++it) {
        const uint32_t d = it->first;
        if (!alive_[d]) continue;  // a dead device's state goes out with its next DBIRTH
        std::vector<OutMetric> om;
        om.reserve(it->second.size());
        for (size_t i : it->second) {
            const auto &[m, s] = changes[i];
            // Data goes by alias alone; the name went out with the DBIRTH.
            om.push_back({nullptr, alias_[m], model_.metrics[m].type, &s, historical, true});
        }
        const std::string topic = Topic("DDATA", model_.devices[d].id);
        const std::vector<uint8_t> payload = EncodePayload(NowMs(), NextSeq(), om);
        MQTTClient_deliveryToken token = 0;
        if (MQTTClient_publish(mqtt_->client, topic.c_str(), static_cast<int>(payload.size()), payload.data(), 1, 0,
                               &token) != MQTTCLIENT_SUCCESS) {
            // What went before may still be confirmed; this one and the rest wait.
            if (!confirm()) return false;
            return fail(it);
        }
        window.emplace_back(it, token);
        // Example: 20 devices with changes give windows of 8 and 8, and the last 4 are confirmed
        // by the final return.
        if (window.size() == kInFlight && !confirm()) return false;
    }
    return confirm();
}

// Sends up to kChunk of the oldest buffered changes as historical data. They are removed from the
// buffer only after every message is confirmed; on failure they stay for the next attempt.
bool SparkplugNode::Drain() {
    constexpr size_t kChunk = 2000;
    std::vector<Stored> chunk;
    buffer_->Peek(kChunk, chunk);
    std::vector<std::pair<uint32_t, Sample>> changes;
    changes.reserve(chunk.size());
    for (Stored &s : chunk) changes.emplace_back(s.metric, std::move(s.sample));
    if (!SendData(changes, true)) return false;
    buffer_->Pop(chunk.size());
    buffer_->Sync();
    buffered_ = buffer_->Size();
    // A dropping episode ends when the buffer empties, and the log then gives how many changes it
    // lost.
    if (buffer_->Size() == 0 && dropping_) {
        log_("MQTT: буфер передан; пока он был полон, отброшено старейших изменений: " +
             std::to_string(droppedInEpisode_));
        dropping_ = false;
        droppedInEpisode_ = 0;
    }
    return true;
}

// current_ is updated before any send, so births and periodic reports carry the latest state even
// when live changes go to the buffer.
void SparkplugNode::Apply(Batch &b) {
    for (const auto &[m, s] : b.changes) {
        current_[m] = s;
        hasCurrent_[m] = 1;
    }
    // An empty answering vector keeps the previous per-device view.
    if (!b.answering.empty()) answering_ = b.answering;
    if (!Ready() || !born_ || buffer_->Size() > 0) {
        // Behind what waits in the buffer, so that the order holds.
        Buffer(b.changes);
        // When not ready, nothing more is sent, including device births and deaths.
        if (!Ready() || !born_) return;
        // One chunk per call; the rest drains on later loops.
        if (!Drain()) return;
    } else if (settings_.onChange && !SendData(b.changes, false)) {
        return;
    }
    // Each device whose answering state differs from what the hosts were told gets a DBIRTH or a
    // DDEATH. The first failed publish ends the loop, and since alive_ is unchanged for that
    // device, later loops retry it.
    for (uint32_t d = 0; d < alive_.size(); ++d) {
        if (d >= answering_.size()) break;
        if (answering_[d] && !alive_[d]) {
            if (!DeviceBirth(d)) return;
            log_("MQTT: устройство " + model_.devices[d].id + " снова отвечает: DBIRTH");
        } else if (!answering_[d] && alive_[d]) {
            if (!DeviceDeath(d)) return;
        }
    }
    // A failed NDATA has already set lost_ through Publish, which Run handles.
    NodeData();
}

// Runs on the MQTT library's thread. It touches only atomics, the const model and settings,
// alias_, and commands_ under cmdLock_, and wakes the worker where needed.
void SparkplugNode::OnMessage(const std::string &topic, const uint8_t *data, size_t len) {
    if (!settings_.primaryHost.empty() && topic == "spBv1.0/STATE/" + settings_.primaryHost) {
        // {"online": true, "timestamp": ...}: only whether it is online counts.
        const std::string text(reinterpret_cast<const char *>(data), len);
        // Example: {"online": true} finds the key, the colon after it, and t as the first
        // non-blank character, so the host is online. A missing key, colon or value, or any other
        // value, means offline.
        const size_t key = text.find("\"online\"");
        const size_t colon = key == std::string::npos ? key : text.find(':', key);
        const size_t value = colon == std::string::npos ? colon : text.find_first_not_of(" \t\r\n", colon + 1);
        hostOnline_ = value != std::string::npos && text.compare(value, 4, "true") == 0;
        wake_.notify_one();
        return;
    }
    std::vector<InMetric> in;
    if (!DecodeCommand(data, len, in)) {
        log_("MQTT: сообщение " + topic + " не является данными Sparkplug B; не исполнено");
        return;
    }
    if (topic == Topic("NCMD")) {
        // A Rebirth is requested by name or by its alias, with a true value in the boolean field
        // (14 in ValueFieldOf); other NCMD metrics are ignored.
        for (const InMetric &m : in)
            if ((m.name == kRebirth || (m.hasAlias && m.alias == kAliasRebirth)) && m.valueField == 14 && m.value.bits)
                rebirth_ = true;
        wake_.notify_one();
        return;
    }
    const std::string prefix = Topic("DCMD") + "/";
    // rfind at position 0 tests whether the topic starts with the DCMD prefix.
    if (topic.rfind(prefix, 0) != 0) return;
    const std::string id = topic.substr(prefix.size());
    const auto dev =
        std::find_if(model_.devices.begin(), model_.devices.end(), [&](const DeviceDef &d) { return d.id == id; });
    if (dev == model_.devices.end()) {
        log_("MQTT: команда " + topic + " отклонена: устройства " + id + " нет");
        return;
    }
    std::vector<Command> cmds;
    for (const InMetric &m : in) {
        // A metric with an alias and no name is matched by alias and any other by name, so a write
        // with an unknown name is rejected even if its alias would match.
        const auto it = std::find_if(dev->metrics.begin(), dev->metrics.end(), [&](uint32_t k) {
            return m.hasAlias && m.name.empty() ? alias_[k] == m.alias : model_.metrics[k].name == m.name;
        });
        if (it == dev->metrics.end()) {
            log_("MQTT: команда " + topic + " отклонена: метрики \"" + m.name + "\" у устройства нет");
            continue;
        }
        Command c;
        c.metric = *it;
        // typed records whether the value's field, declared type and range fit the metric's type
        // exactly.
        c.typed = IsExactly(m, model_.metrics[*it].type);
        c.value = m.value;
        c.source = "MQTT " + topic;
        cmds.push_back(std::move(c));
    }
    std::lock_guard<std::mutex> lk(cmdLock_);
    for (Command &c : cmds) {
        // Beyond kMaxCommands (1000) pending commands, further ones are logged and discarded until
        // TakeCommands empties the list.
        if (commands_.size() >= kMaxCommands) {
            log_("MQTT: очередь команд переполнена; команда " + c.source + " не исполнена");
            continue;
        }
        commands_.push_back(std::move(c));
    }
}

}  // namespace sparkplug
