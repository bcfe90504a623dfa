#include "Box_dialogs.h"

#include <QApplication>
#include <QGridLayout>
#include <QMessageBox>
#include <QThread>

#include <utility>

namespace {

QMessageBox::Icon IconOf(MsgKind kind) {
    switch (kind) {
    case MsgKind::Information: return QMessageBox::Information;
    case MsgKind::Warning: return QMessageBox::Warning;
    case MsgKind::Error: return QMessageBox::Critical;
    }
    return QMessageBox::NoIcon;
}

// [ui] A box wide enough for its caption: the window manager cuts a title
// the box is too narrow for.
void FitCaption(QMessageBox &box) {
    const int title = box.fontMetrics().horizontalAdvance(box.windowTitle()) + 120;
    if (box.layout()) box.layout()->setSizeConstraint(QLayout::SetMinimumSize);
    box.setMinimumWidth(title);
    if (auto *grid = qobject_cast<QGridLayout *>(box.layout()))
        grid->addItem(new QSpacerItem(title, 0, QSizePolicy::Minimum, QSizePolicy::Fixed), grid->rowCount(), 0, 1,
                      grid->columnCount());
}

// [ui] One modal box over the active window; true when Yes was pressed.
bool ShowBox(MsgKind kind, const std::string &text, const std::string &caption, bool question) {
    QMessageBox box(IconOf(kind), QString::fromStdString(caption), QString::fromStdString(text),
                    question ? QMessageBox::Yes | QMessageBox::No : QMessageBox::Ok, QApplication::activeWindow());
    FitCaption(box);
    if (question) box.setIcon(QMessageBox::Question);
    if (question) box.setDefaultButton(QMessageBox::Yes);
    return box.exec() == QMessageBox::Yes;
}

QMessageBox::StandardButton ButtonOf(Answer a) {
    switch (a) {
    case Answer::Yes: return QMessageBox::Yes;
    case Answer::No: return QMessageBox::No;
    case Answer::Cancel: return QMessageBox::Cancel;
    }
    return QMessageBox::NoButton;
}

// [ui] One modal question with the buttons of choice, safe the default one;
// closing the box (Escape) is the safe answer too.
Answer ShowQuestion(MsgKind kind, const std::string &text, const std::string &caption, Choice choice, Answer safe) {
    QMessageBox::StandardButtons buttons = QMessageBox::Yes;
    if (choice != Choice::YesCancel) buttons |= QMessageBox::No;
    if (choice != Choice::YesNo) buttons |= QMessageBox::Cancel;
    QMessageBox box(IconOf(kind), QString::fromStdString(caption), QString::fromStdString(text), buttons,
                    QApplication::activeWindow());
    box.setIcon(QMessageBox::Question);
    FitCaption(box);
    box.setDefaultButton(ButtonOf(safe));
    box.setEscapeButton(ButtonOf(safe));
    const int pressed = box.exec();
    if (pressed == QMessageBox::Yes) return Answer::Yes;
    if (pressed == QMessageBox::No) return Answer::No;
    if (pressed == QMessageBox::Cancel) return Answer::Cancel;
    return safe;
}

// [any] Runs show on the GUI thread and hands back what it returned.
template <class Show> auto OnGuiThread(Show show) {
    QCoreApplication *app = QCoreApplication::instance();
    if (!app || QThread::currentThread() == app->thread()) return show();
    decltype(show()) answer{};
    QMetaObject::invokeMethod(
        app, [&] { answer = show(); }, Qt::BlockingQueuedConnection);
    return answer;
}

}  // namespace

BoxDialogs::BoxDialogs() : gui_(std::make_unique<QObject>()) {}

BoxDialogs::~BoxDialogs() {
    gui_.reset();  // drops the notices still queued for it
    notices_.clear();
}

void BoxDialogs::message(MsgKind kind, const std::string &text, const std::string &caption) {
    OnGuiThread([&] {
        if (events && messagesToEvents && messagesToEvents()) events("", text);
        return ShowBox(kind, text, caption, false);
    });
}

bool BoxDialogs::askYesNo(MsgKind kind, const std::string &text, const std::string &caption) {
    return OnGuiThread([&] { return ShowBox(kind, text, caption, true); });
}

Answer BoxDialogs::ask(MsgKind kind, const std::string &text, const std::string &caption, Choice choice, Answer safe) {
    return OnGuiThread([&] { return ShowQuestion(kind, text, caption, choice, safe); });
}

void BoxDialogs::notice(const std::string &key, const std::string &text) {
    if (!text.empty()) log(text);
    QMetaObject::invokeMethod(
        gui_.get(), [this, key, text] { ShowNotice(key, text); }, Qt::QueuedConnection);
}

QMessageBox *BoxDialogs::NoticeBox(const std::string &key) const {
    const auto it = notices_.find(key);
    return it == notices_.end() ? nullptr : it->second.get();
}

void BoxDialogs::ShowNotice(const std::string &key, const std::string &text) {
    if (events && lastEvent_[key] != text) {
        lastEvent_[key] = text;
        events(key, text);
    }
    auto it = notices_.find(key);
    if (text.empty()) {
        if (it == notices_.end()) return;
        it->second->setText(QString());  // the next notice shows the box, whatever its text
        it->second->hide();
        return;
    }
    if (it == notices_.end()) {
        // A window of its own, not over the main window: it blocks nothing,
        // takes no focus from the operator's work, and does not keep the
        // program running once the main window has closed.
        auto box = std::make_unique<QMessageBox>(QMessageBox::Warning,
                                                 QStringLiteral("Marlin — ") + QString::fromStdString(key), QString(),
                                                 QMessageBox::Ok);
        box->setObjectName(QStringLiteral("notice ") + QString::fromStdString(key));
        box->setModal(false);
        box->setWindowModality(Qt::NonModal);
        box->setAttribute(Qt::WA_ShowWithoutActivating);
        box->setAttribute(Qt::WA_QuitOnClose, false);
        it = notices_.emplace(key, std::move(box)).first;
    }
    QMessageBox &box = *it->second;
    const QString shown = QString::fromStdString(text);
    if (shown == box.text()) return;
    box.setText(shown);
    box.show();
}
