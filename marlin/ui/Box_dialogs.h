// The window's dialog service: every message and question of the program as
// a modal message box (questions with Yes and No, or the buttons asked for). Messages raised on
// another thread are shown on the GUI thread, which the caller waits for.
// Notices are the exception: non-modal boxes, one per key, that nobody waits
// for.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "dialogs.h"

class QMessageBox;
class QObject;

class BoxDialogs : public DialogService {
public:
    BoxDialogs();            // [ui]
    ~BoxDialogs() override;  // [ui]
    BoxDialogs(const BoxDialogs &) = delete;
    BoxDialogs &operator=(const BoxDialogs &) = delete;

    void message(MsgKind kind, const std::string &text, const std::string &caption) override;   // [any]
    bool askYesNo(MsgKind kind, const std::string &text, const std::string &caption) override;  // [any]
    Answer ask(MsgKind kind, const std::string &text, const std::string &caption, Choice choice,
               Answer safe) override;  // [any]

    // [any] Logs a text at once, then posts the box's change to the GUI
    // thread's event queue, from the GUI thread too, so that a key's notices
    // take effect in the order they were given and the caller never waits.
    // There the key's box is made on its first notice, shown with the new
    // text, and closed by an empty one. A box the operator closed comes back
    // with a notice whose text differs from the one it held; a repeat of
    // that text leaves it closed.
    void notice(const std::string &key, const std::string &text) override;

    // Receives, on the GUI thread, every change of a key's notice (an empty
    // text: its condition has ended) and, while messagesToEvents says so
    // (live operation), every message, with an empty key: the window's
    // journal of events.
    std::function<void(const std::string &key, const std::string &text)> events;  // [ui]
    std::function<bool()> messagesToEvents;                                       // [ui]

    // The notice box of key; null while no notice for it has been shown.
    QMessageBox *NoticeBox(const std::string &key) const;  // [ui]

private:
    void ShowNotice(const std::string &key, const std::string &text);  // [ui]

    // Receives the posted notices on the GUI thread; they are dropped with it.
    std::unique_ptr<QObject> gui_;
    std::map<std::string, std::unique_ptr<QMessageBox>> notices_;  // [ui]
    std::map<std::string, std::string> lastEvent_;                 // [ui] the last text journalled per key
};
