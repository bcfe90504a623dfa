// The window's dialog service: every message and question of the program as
// a modal message box (questions with Yes and No). Messages raised on
// another thread are shown on the GUI thread, which the caller waits for.
#pragma once

#include "dialogs.h"

class BoxDialogs : public DialogService {
public:
    void message(MsgKind kind, const std::string &text, const std::string &caption) override;   // [any]
    bool askYesNo(MsgKind kind, const std::string &text, const std::string &caption) override;  // [any]
};
