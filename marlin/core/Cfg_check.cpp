// The validation that guards the switch to view mode.
#include "App_core.h"
#include <string_view>
#include <unordered_map>

#include "dialogs.h"

bool CAppCore::CheckConfig() {
    std::vector<std::string> problems;
    if (vCOM_Objects.empty()) problems.push_back("Не сконфигурированы порты и устройства!\n");
    for (const auto &port : vCOM_Objects) {
        if (port->vCDivObj.empty()) {
            problems.push_back("Не ко всем портам подключены устройства!\n");
            break;
        }
    }
    for (const auto &group : vOPC_Groups) {
        for (const auto &tag : group->vOPC_Tags) {
            if (!tag->Linked) {
                problems.push_back(
                    "Присутствуют не подключенные теги!\nВ \"дереве конфигурации\" они помечены\nкрасным цветом.\n");
                break;
            }
        }
    }
    // Every name against the first equal one after it: a name that occurs n
    // times is reported n - 1 times.
    std::vector<const std::string *> names;
    for (const auto &group : vOPC_Groups)
        for (const auto &tag : group->vOPC_Tags) names.push_back(&tag->FullName);
    std::unordered_map<std::string_view, size_t> later;  // name -> occurrences not yet passed
    for (const std::string *n : names) ++later[*n];
    for (const std::string *n : names) {
        if (--later[*n] > 0) problems.push_back("Дублирован тег: \"" + *n + "\"!");
    }

    if (problems.empty()) return true;
    std::string text = "Для перехода в штатный режим \"Просмотр\",\nустраните ошибки конфигурации:\n\n";
    for (size_t i = 0; i < problems.size(); ++i) {
        text += problems[i];
        // Each entry on its own line: the ones that end in a break bring theirs.
        if (i + 1 < problems.size() && problems[i].back() != '\n') text += "\n";
    }
    Dialogs().message(MsgKind::Warning, text, "Marlin");
    return false;
}
