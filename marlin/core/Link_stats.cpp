#include "Link_stats.h"

#include <chrono>
#include <ctime>

namespace {

void Bump(std::atomic<uint64_t> &c) { c.fetch_add(1, std::memory_order_relaxed); }

int64_t WallNowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

void LinkStats::Count(ExchangeOutcome outcome) {
    if (outcome != ExchangeOutcome::SendFailure) Bump(requests_);
    switch (outcome) {
    case ExchangeOutcome::Good: Bump(good_); return;
    case ExchangeOutcome::Timeout: Bump(timeouts_); break;
    case ExchangeOutcome::Corrupt: Bump(corrupt_); break;
    case ExchangeOutcome::Exception: Bump(exceptions_); break;
    case ExchangeOutcome::Foreign: Bump(foreign_); break;
    case ExchangeOutcome::SendFailure: Bump(sendFailures_); break;
    }
    lastError_.store(static_cast<uint8_t>(outcome), std::memory_order_relaxed);
    lastErrorAt_.store(WallNowMs(), std::memory_order_relaxed);
}

void LinkStats::CountReconnect() { Bump(reconnects_); }

LinkStatsSnapshot LinkStats::Snapshot() const {
    LinkStatsSnapshot s;
    s.requests = requests_.load(std::memory_order_relaxed);
    s.good = good_.load(std::memory_order_relaxed);
    s.timeouts = timeouts_.load(std::memory_order_relaxed);
    s.corrupt = corrupt_.load(std::memory_order_relaxed);
    s.exceptions = exceptions_.load(std::memory_order_relaxed);
    s.foreign = foreign_.load(std::memory_order_relaxed);
    s.sendFailures = sendFailures_.load(std::memory_order_relaxed);
    s.reconnects = reconnects_.load(std::memory_order_relaxed);
    s.lastError = static_cast<ExchangeOutcome>(lastError_.load(std::memory_order_relaxed));
    s.lastErrorAt = lastErrorAt_.load(std::memory_order_relaxed);
    return s;
}

const char *OutcomeText(ExchangeOutcome outcome) {
    switch (outcome) {
    case ExchangeOutcome::Good: return "нет";
    case ExchangeOutcome::Timeout: return "нет ответа";
    case ExchangeOutcome::Corrupt: return "ошибка CRC или кадра";
    case ExchangeOutcome::Exception: return "ответ-исключение";
    case ExchangeOutcome::Foreign: return "чужой ответ";
    case ExchangeOutcome::SendFailure: return "запрос не отправлен";
    }
    return "?";
}

std::string StatsLine(const LinkStatsSnapshot &s) {
    std::string line = "запросов " + std::to_string(s.requests) + ", ответов " + std::to_string(s.good) +
                       ", без ответа " + std::to_string(s.timeouts) + ", ошибок CRC/кадра " +
                       std::to_string(s.corrupt) + ", исключений " + std::to_string(s.exceptions) +
                       ", чужих ответов " + std::to_string(s.foreign) + ", не отправлено " +
                       std::to_string(s.sendFailures) + ", переподключений " + std::to_string(s.reconnects);
    if (s.lastErrorAt != 0) {
        const std::time_t t = static_cast<std::time_t>(s.lastErrorAt / 1000);
        std::tm tm{};
        localtime_r(&t, &tm);
        char when[32];
        std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &tm);
        line += std::string(", последняя ошибка: ") + OutcomeText(s.lastError) + " в " + when;
    }
    return line;
}
