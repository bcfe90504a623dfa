#include "Box_dialogs.h"

#include <QApplication>
#include <QMessageBox>
#include <QThread>

namespace {

QMessageBox::Icon IconOf(MsgKind kind) {
    switch (kind) {
    case MsgKind::Information: return QMessageBox::Information;
    case MsgKind::Warning: return QMessageBox::Warning;
    case MsgKind::Error: return QMessageBox::Critical;
    }
    return QMessageBox::NoIcon;
}

// [ui] One modal box over the active window; true when Yes was pressed.
bool ShowBox(MsgKind kind, const std::string &text, const std::string &caption, bool question) {
    QMessageBox box(IconOf(kind), QString::fromStdString(caption), QString::fromStdString(text),
                    question ? QMessageBox::Yes | QMessageBox::No : QMessageBox::Ok, QApplication::activeWindow());
    if (question) box.setIcon(QMessageBox::Question);
    if (question) box.setDefaultButton(QMessageBox::Yes);
    return box.exec() == QMessageBox::Yes;
}

// [any] Runs the box on the GUI thread.
bool OnGuiThread(MsgKind kind, const std::string &text, const std::string &caption, bool question) {
    QCoreApplication *app = QCoreApplication::instance();
    if (!app || QThread::currentThread() == app->thread()) return ShowBox(kind, text, caption, question);
    bool answer = false;
    QMetaObject::invokeMethod(
        app, [&] { answer = ShowBox(kind, text, caption, question); }, Qt::BlockingQueuedConnection);
    return answer;
}

}  // namespace

void BoxDialogs::message(MsgKind kind, const std::string &text, const std::string &caption) {
    OnGuiThread(kind, text, caption, false);
}

bool BoxDialogs::askYesNo(MsgKind kind, const std::string &text, const std::string &caption) {
    return OnGuiThread(kind, text, caption, true);
}
