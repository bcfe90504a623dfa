/*
 * Polls opcgate's server status from a QTimer and turns its changes into two edge-triggered
 * callbacks: onServing when the state becomes listening, onCannotServe once when a failure reason
 * first appears. The fields listening_ and cannotServe_ remember what was last told.
 */
#include "Endpoint_watch.h"

#include "opcgate.h"

namespace {

// "3 раза", "5 раз", "21 раз".
std::string Times(unsigned n) {
    // Choice of word form: last digit 2 to 4 gives раза unless the last two digits are 12 to 14;
    // so 3 gives раза, 13 and 5 give раз, 22 gives раза.
    const unsigned tens = n % 100, ones = n % 10;
    const bool few = ones >= 2 && ones <= 4 && (tens < 12 || tens > 14);
    return std::to_string(n) + (few ? " раза" : " раз");
}

}  // namespace

EndpointWatch::EndpointWatch(std::function<void(const std::string &)> onServing,
                             std::function<void(const std::string &)> onCannotServe)
    : onServing_(std::move(onServing)), onCannotServe_(std::move(onCannotServe)) {
    timer_.setInterval(kPollMs);
    timer_.callOnTimeout([this] { Check(); });
    timer_.start();
}

void EndpointWatch::Check() {
    ServerStatus status{};
    // A failed status read leaves both flags as they were.
    if (GetServerStatus(&status) != 0) return;
    const std::string text = status.text;
    const bool listening = status.state == OPCGATE_SERVER_LISTENING;
    std::string why;
    if (status.state == OPCGATE_SERVER_FAILED)
        why = text.empty() ? std::string("причина названа в журнале") : text;
    else if (!listening && status.endsInRow >= kEndsToGiveUp)
        why = "процесс OPC UA завершился " + Times(status.endsInRow) + " подряд" +
              (text.empty() ? std::string() : " (последний раз: " + text + ")");
    if (listening && !listening_ && onServing_) onServing_(text);
    listening_ = listening;
    if (!why.empty() && !cannotServe_ && onCannotServe_) {
        cannotServe_ = true;
        onCannotServe_(why);
    }
    // Cleared only once no reason holds, so a later failure is told again.
    if (why.empty()) cannotServe_ = false;
}
