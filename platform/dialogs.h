// The dialog service: every message and question of the program goes
// through it. The window installs a service that shows modal boxes; tests
// install a scripted one; without either, messages are logged and questions
// answered by a fixed, logged policy so that the program can serve unattended.
#pragma once

#include <deque>
#include <mutex>
#include <string>
#include <vector>

enum class MsgKind { Information, Warning, Error };

// The buttons of a question, and the one that was pressed.
enum class Answer { Yes, No, Cancel };
enum class Choice { YesNo, YesCancel, YesNoCancel };

class DialogService {
public:
    virtual ~DialogService() = default;
    virtual void message(MsgKind kind, const std::string &text, const std::string &caption) = 0;  // [any]
    // True for Yes.
    virtual bool askYesNo(MsgKind kind, const std::string &text, const std::string &caption) = 0;  // [any]
    // A question with the buttons of choice. safe, one of them, is its
    // default button (what Enter presses) and the answer taken when nobody
    // is there to ask: for a question whose Yes destroys or overwrites
    // something, the answer that leaves everything as it is. By default the
    // question and the safe answer are logged and the safe answer is taken.
    virtual Answer ask(MsgKind kind, const std::string &text, const std::string &caption, Choice choice,
                       Answer safe);  // [any]
    // A line for the log only, never a box: conditions the operator has been
    // told of once and that go on, and their end. Standard error by default.
    virtual void log(const std::string &text);  // [any]
    // A notice that never waits for anyone: a condition of one source (a
    // port, "COM3") that goes on while polling goes on. The window shows one
    // non-modal notice per key, replacing its text; an empty text takes the
    // notice down. The text goes to the log as well. By default: the log only.
    virtual void notice(const std::string &key, const std::string &text);  // [any]
};

// The service in use; the headless one until another is installed.
DialogService &Dialogs();  // [any]
// Installs a service (null restores the headless one). The caller keeps
// ownership and uninstalls it before destroying it.
void SetDialogService(DialogService *s);  // [ui]

// The question asked on close when the configuration changed.
inline constexpr const char *kSaveQuestion = "Сохранить конфигурацию?";

// Logs every message to standard error. Questions are answered so that the
// program keeps serving and never overwrites the operator's file by itself:
// Yes to every question but the save question, which is answered No. The
// answer is logged with the question.
class HeadlessDialogs : public DialogService {
public:
    void message(MsgKind kind, const std::string &text, const std::string &caption) override;
    bool askYesNo(MsgKind kind, const std::string &text, const std::string &caption) override;
};

// Records every message, question and notice; answers questions from a
// script. A notice's text is recorded in the log as well, as the window's
// service logs it.
class ScriptedDialogs : public DialogService {
public:
    struct Entry {
        MsgKind kind;
        std::string text;
        std::string caption;
        bool question;
        bool answer;  // Yes was the answer
        // Of a question asked with its buttons (ask): the buttons, the
        // default one and the answer.
        Choice choice = Choice::YesNo;
        Answer safe = Answer::Yes;
        Answer reply = Answer::No;
    };
    struct Notice {
        std::string key;
        std::string text;
        bool operator==(const Notice &o) const { return key == o.key && text == o.text; }
    };
    explicit ScriptedDialogs(bool defaultAnswer = true) : defaultAnswer_(defaultAnswer) {}

    void message(MsgKind kind, const std::string &text, const std::string &caption) override;
    bool askYesNo(MsgKind kind, const std::string &text, const std::string &caption) override;
    // Takes the next scripted answer (No becomes Cancel where the question
    // has no No, and the other way round), else Yes or No as constructed.
    Answer ask(MsgKind kind, const std::string &text, const std::string &caption, Choice choice, Answer safe) override;

    void log(const std::string &text) override;
    void notice(const std::string &key, const std::string &text) override;

    void scriptAnswer(bool yes);       // queued; used by the next question
    void scriptAnswer(Answer answer);  // the same, for a question with Cancel
    std::vector<Entry> entries() const;
    std::vector<std::string> logs() const;
    std::vector<Notice> notices() const;  // in the order given
    std::vector<std::string> texts() const;
    void clear();

private:
    mutable std::mutex m_;
    std::vector<Entry> entries_;
    std::vector<std::string> logs_;
    std::vector<Notice> notices_;
    std::deque<Answer> answers_;
    bool defaultAnswer_;
};

// Installs a service for the life of the guard.
class ScopedDialogService {
public:
    explicit ScopedDialogService(DialogService &s) { SetDialogService(&s); }
    ~ScopedDialogService() { SetDialogService(nullptr); }
    ScopedDialogService(const ScopedDialogService &) = delete;
    ScopedDialogService &operator=(const ScopedDialogService &) = delete;
};
