/*
 * Logs only the first refusal of real-time priority in the process; a grant, or any later refusal,
 * writes nothing.
 */
#include "Poll_priority.h"

#include <atomic>
#include <cerrno>
#include <string>

#include "dialogs.h"

namespace {
std::atomic<bool> gRefusalLogged{false};
}  // namespace

void NotePollPriority(int refused) {
    // exchange sets the flag and returns its old value, so only one caller gets past, even among
    // racing threads.
    if (refused == 0 || gRefusalLogged.exchange(true)) return;
    const std::string why = refused == EPERM ? std::string("нет прав: нужен LimitRTPRIO= не ниже 50 или CAP_SYS_NICE")
                                             : "ошибка " + std::to_string(refused);
    Dialogs().log("Приоритет реального времени для опроса портов не получен (" + why +
                  "); порты опрашиваются с обычным приоритетом");
}
