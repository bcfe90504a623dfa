/*
 * Routes user-facing messages and questions to whichever dialog service is installed, with a
 * headless one as the fallback. The base service answers every question with the caller's safe
 * answer and writes to standard error. HeadlessDialogs prints messages and yes/no questions to
 * standard error, answering Yes to all but the save question. ScriptedDialogs records every
 * message, question, log line and notice under one mutex. It answers from a queue of scripted
 * answers, then from its default.
 */
#include "dialogs.h"

#include <atomic>
#include <cstdio>

namespace {

// A value outside the three named kinds prints as "message".
const char *kindName(MsgKind k) {
    switch (k) {
    case MsgKind::Information: return "information";
    case MsgKind::Warning: return "warning";
    case MsgKind::Error: return "error";
    }
    return "message";
}

HeadlessDialogs g_headless;
std::atomic<DialogService *> g_service{nullptr};

}  // namespace

// The acquire load pairs with the release store in SetDialogService, so a service set on another
// thread is seen fully built. A null service means the headless one.
DialogService &Dialogs() {
    DialogService *s = g_service.load(std::memory_order_acquire);
    return s ? *s : g_headless;
}

void SetDialogService(DialogService *s) { g_service.store(s, std::memory_order_release); }

void DialogService::log(const std::string &text) { std::fprintf(stderr, "marlin: %s\n", text.c_str()); }

namespace {
const char *answerName(Answer a) {
    switch (a) {
    case Answer::Yes: return "Yes";
    case Answer::No: return "No";
    case Answer::Cancel: return "Cancel";
    }
    return "?";
}
}  // namespace

// The choice is ignored: the safe answer is logged as the unattended answer and returned.
Answer DialogService::ask(MsgKind kind, const std::string &text, const std::string &caption, Choice /*choice*/,
                          Answer safe) {
    log(std::string(kindName(kind)) + " question" + (caption.empty() ? "" : " " + caption) + ": " + text +
        "\nanswer (unattended): " + answerName(safe));
    return safe;
}

void DialogService::notice(const std::string & /*key*/, const std::string &text) {
    if (!text.empty()) log(text);
}

void HeadlessDialogs::message(MsgKind kind, const std::string &text, const std::string &caption) {
    std::fprintf(stderr, "marlin %s%s%s: %s\n", kindName(kind), caption.empty() ? "" : " ", caption.c_str(),
                 text.c_str());
}

// Only an exact match with kSaveQuestion gets No; any other wording gets Yes.
bool HeadlessDialogs::askYesNo(MsgKind kind, const std::string &text, const std::string &caption) {
    // Keep serving; never write the operator's file on the program's own
    // account: the save question is the one answered No.
    const bool yes = text != kSaveQuestion;
    std::fprintf(stderr, "marlin %s question%s%s: %s\nmarlin answer (unattended): %s\n", kindName(kind),
                 caption.empty() ? "" : " ", caption.c_str(), text.c_str(), yes ? "Yes" : "No");
    return yes;
}

void ScriptedDialogs::message(MsgKind kind, const std::string &text, const std::string &caption) {
    std::lock_guard<std::mutex> lk(m_);
    entries_.push_back({kind, text, caption, false, false});
}

// A queued Yes gives true, and a queued No or Cancel gives false. With the queue empty,
// defaultAnswer_ decides.
bool ScriptedDialogs::askYesNo(MsgKind kind, const std::string &text, const std::string &caption) {
    std::lock_guard<std::mutex> lk(m_);
    bool a = defaultAnswer_;
    if (!answers_.empty()) {
        a = answers_.front() == Answer::Yes;
        answers_.pop_front();
    }
    entries_.push_back({kind, text, caption, true, a, Choice::YesNo, Answer::Yes, a ? Answer::Yes : Answer::No});
    return a;
}

Answer ScriptedDialogs::ask(MsgKind kind, const std::string &text, const std::string &caption, Choice choice,
                            Answer safe) {
    std::lock_guard<std::mutex> lk(m_);
    Answer a = defaultAnswer_ ? Answer::Yes : Answer::No;
    if (!answers_.empty()) {
        a = answers_.front();
        answers_.pop_front();
    }
    // Fits the answer to the offered choice. A No to a Yes/Cancel question becomes Cancel, and a
    // scripted Cancel to a Yes/No question becomes No.
    if (a == Answer::No && choice == Choice::YesCancel) a = Answer::Cancel;
    if (a == Answer::Cancel && choice == Choice::YesNo) a = Answer::No;
    entries_.push_back({kind, text, caption, true, a == Answer::Yes, choice, safe, a});
    return a;
}

void ScriptedDialogs::log(const std::string &text) {
    std::lock_guard<std::mutex> lk(m_);
    logs_.push_back(text);
}

std::vector<std::string> ScriptedDialogs::logs() const {
    std::lock_guard<std::mutex> lk(m_);
    return logs_;
}

void ScriptedDialogs::notice(const std::string &key, const std::string &text) {
    {
        std::lock_guard<std::mutex> lk(m_);
        notices_.push_back({key, text});
    }
    // The block above releases m_ first: std::mutex is not recursive, so holding it while the log
    // takes it again would deadlock.
    DialogService::notice(key, text);  // the log, under the lock again
}

std::vector<ScriptedDialogs::Notice> ScriptedDialogs::notices() const {
    std::lock_guard<std::mutex> lk(m_);
    return notices_;
}

void ScriptedDialogs::scriptAnswer(bool yes) { scriptAnswer(yes ? Answer::Yes : Answer::No); }

void ScriptedDialogs::scriptAnswer(Answer answer) {
    std::lock_guard<std::mutex> lk(m_);
    answers_.push_back(answer);
}

std::vector<ScriptedDialogs::Entry> ScriptedDialogs::entries() const {
    std::lock_guard<std::mutex> lk(m_);
    return entries_;
}

std::vector<std::string> ScriptedDialogs::texts() const {
    std::lock_guard<std::mutex> lk(m_);
    std::vector<std::string> out;
    for (const auto &e : entries_) out.push_back(e.text);
    return out;
}

// Also drops scripted answers not yet used; defaultAnswer_ is kept.
void ScriptedDialogs::clear() {
    std::lock_guard<std::mutex> lk(m_);
    entries_.clear();
    logs_.clear();
    notices_.clear();
    answers_.clear();
}
