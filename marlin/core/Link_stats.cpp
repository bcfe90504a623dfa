/*
 * Counts each exchange's outcome into per-kind atomic counters and records the last failure with
 * its wall-clock time. Snapshot copies the counters out, and the text functions turn a snapshot
 * into the window's table cells or one summary line. StatsTitles and StatsCells keep the same
 * column order, which StatsLine relies on when pairing them.
 */
#include "Link_stats.h"

#include <chrono>
#include <ctime>

namespace {

void Bump(std::atomic<uint64_t> &c) { c.fetch_add(1, std::memory_order_relaxed); }

int64_t WallNowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

void LinkStats::Count(ExchangeOutcome outcome) {
    // A send failure put nothing on the line, so it is not counted as a request; every other
    // outcome is.
    if (outcome != ExchangeOutcome::SendFailure) Bump(requests_);
    switch (outcome) {
    // Good returns here, so lastError and lastErrorAt keep the most recent failure.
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

void LinkStats::CountLate() { Bump(late_); }

void LinkStats::SetDemoted(bool demoted) { demoted_.store(demoted, std::memory_order_relaxed); }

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
    s.late = late_.load(std::memory_order_relaxed);
    s.demoted = demoted_.load(std::memory_order_relaxed);
    // lastError holds the enum's underlying value and is cast back here.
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

namespace {

std::string WallTimeText(int64_t ms) {
    // Only whole seconds are shown: the milliseconds are dropped, and the time is given in the
    // local zone.
    const std::time_t t = static_cast<std::time_t>(ms / 1000);
    std::tm tm{};
    localtime_r(&t, &tm);
    char when[32];
    std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &tm);
    return when;
}

std::string LastErrorText(const LinkStatsSnapshot &s) {
    // A lastErrorAt of 0 means no failure yet and gives an empty cell.
    if (s.lastErrorAt == 0) return "";
    return std::string(OutcomeText(s.lastError)) + " в " + WallTimeText(s.lastErrorAt);
}

}  // namespace

const std::vector<std::string> &StatsTitles() {
    // Built once on first use; each title's index must match its cell's index in StatsCells.
    static const std::vector<std::string> titles = {"Запросов",        "Ответов",   "Без ответа",      "Ошибок CRC",
                                                    "Исключений",      "Чужих",     "Поздних",         "Не отправлено",
                                                    "Переподключений", "Состояние", "Последняя ошибка"};
    return titles;
}

std::vector<std::string> StatsCells(const LinkStatsSnapshot &s) {
    return {std::to_string(s.requests),
            std::to_string(s.good),
            std::to_string(s.timeouts),
            std::to_string(s.corrupt),
            std::to_string(s.exceptions),
            std::to_string(s.foreign),
            std::to_string(s.late),
            std::to_string(s.sendFailures),
            std::to_string(s.reconnects),
            s.demoted ? "демотировано" : "",
            LastErrorText(s)};
}

std::string StatsLine(const LinkStatsSnapshot &s) {
    const auto &titles = StatsTitles();
    const auto cells = StatsCells(s);
    std::string line;
    // state is the index of the Состояние column, 9. The nine counters before it are joined as
    // "title value" pairs, then the last error and the demoted mark follow, each only when
    // non-empty.
    const size_t state = titles.size() - 2;
    for (size_t i = 0; i < state; ++i) {
        if (i) line += ", ";
        line += titles[i] + " " + cells[i];
    }
    if (!cells.back().empty()) line += "; последняя ошибка: " + cells.back();
    if (!cells[state].empty()) line += "; " + cells[state];
    return line;
}
