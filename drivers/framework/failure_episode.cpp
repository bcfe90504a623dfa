/*
 * Tracks one run of failed sends for a device. Failed opens a run with two log lines and
 * afterwards only counts, writing a summary line once kLogEvery has passed since the last line.
 * Answered closes the run with its total and clears the counters.
 */
#include "failure_episode.h"

#include "drv_link.h"
#include "drv_message.h"

namespace drv {

std::string DeviceLabel(sCOM_Link_dll *link) {
    return "COM" + std::to_string(link->COMNum) + ", адрес " + std::to_string(BusAddress(link));
}

void FailureEpisode::Failed(sCOM_Link_dll *link, const std::string &text) {
    const auto now = std::chrono::steady_clock::now();
    ++total_;
    if (!failing_) {
        failing_ = true;
        repeats_ = 0;
        lastLine_ = now;
        LogOperatorLine(DeviceLabel(link) + ": запросы к устройству не проходят");
        // The text without the line ends it may carry for a box.
        std::string line = text;
        while (!line.empty() && (line.back() == '\n' || line.back() == ' ')) line.pop_back();
        LogOperatorLine(line);
        return;
    }
    ++repeats_;
    // Example: failures at 0 s, 30 s and 61 s give the two opening lines, then one line at 61 s
    // that reports 2.
    if (now - lastLine_ >= kLogEvery) {
        LogOperatorLine(DeviceLabel(link) + ": запросы к устройству по-прежнему не проходят (" +
                        std::to_string(repeats_) + " с прошлого сообщения)");
        repeats_ = 0;
        lastLine_ = now;
    }
}

void FailureEpisode::Answered(sCOM_Link_dll *link) {
    if (!failing_) return;
    LogOperatorLine(DeviceLabel(link) + ": устройство снова отвечает (неудачных запросов: " + std::to_string(total_) +
                    ")");
    failing_ = false;
    total_ = 0;
    repeats_ = 0;
}

}  // namespace drv
