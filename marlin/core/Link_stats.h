// Communication statistics of a device or a port. The polling thread counts
// every exchange as it ends; any thread may read them. Plain relaxed
// atomics: the hot path takes no lock, and a reader sees each counter whole
// (a snapshot taken while the line runs may be one exchange apart between
// counters).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

// What one exchange came to, as the master counts it.
enum class ExchangeOutcome : uint8_t {
    Good,         // a whole reply that answers the request
    Timeout,      // no whole reply within WaitTime
    Corrupt,      // a whole frame with a bad check sum or framing
    Exception,    // a Modbus exception reply
    Foreign,      // a good frame answering another address or request
    SendFailure,  // the frame could not be written (the line is gone)
};

struct LinkStatsSnapshot {
    uint64_t requests = 0;
    uint64_t good = 0;
    uint64_t timeouts = 0;
    uint64_t corrupt = 0;
    uint64_t exceptions = 0;
    uint64_t foreign = 0;
    uint64_t sendFailures = 0;
    uint64_t reconnects = 0;                            // ports only: the line came back after it was lost
    uint64_t late = 0;                                  // replies (or bytes) that came after their exchange had ended
    bool demoted = false;                               // devices only: asked once per demotion period until it answers
    ExchangeOutcome lastError = ExchangeOutcome::Good;  // Good: none yet
    int64_t lastErrorAt = 0;                            // wall clock, ms since the Unix epoch; 0: none yet
};

class LinkStats {
public:
    void Count(ExchangeOutcome outcome);  // [poll]
    void CountReconnect();                // [poll]
    void CountLate();                     // [poll] [io]
    void SetDemoted(bool demoted);        // [poll]
    LinkStatsSnapshot Snapshot() const;   // [any]

private:
    std::atomic<uint64_t> requests_{0}, good_{0}, timeouts_{0}, corrupt_{0}, exceptions_{0}, foreign_{0},
        sendFailures_{0}, reconnects_{0}, late_{0};
    std::atomic<bool> demoted_{false};
    std::atomic<uint8_t> lastError_{0};
    std::atomic<int64_t> lastErrorAt_{0};
};

// [any] "время ожидания", "ошибка CRC" ...: the operator's name of an outcome.
const char *OutcomeText(ExchangeOutcome outcome);
// [any] One line: "Запросов 120, Ответов 118, Без ответа 2, ...; последняя ошибка: нет ответа в 2026-12-12 12:03:05"
// (with "; демотировано" at the end for a demoted device).
std::string StatsLine(const LinkStatsSnapshot &s);

// [any] Column titles and cells of the statistics in the window's tables.
const std::vector<std::string> &StatsTitles();
std::vector<std::string> StatsCells(const LinkStatsSnapshot &s);
