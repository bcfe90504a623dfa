#include "drv_message.h"

#include <QApplication>
#include <QMessageBox>
#include <QMetaObject>
#include <QThread>

#include <atomic>
#include <cstdio>

namespace drv {

namespace {

std::atomic<MessageMode> g_mode{MessageMode::kAuto};

bool HasGui(QApplication *app) {
    switch (g_mode.load()) {
    case MessageMode::kLog: return false;
    case MessageMode::kGui: return app != nullptr;
    case MessageMode::kAuto: break;
    }
    if (app == nullptr) return false;
    const QString platform = QGuiApplication::platformName();
    return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
}

// [ui]
QMessageBox *MakeBox(const std::string &text, Qt::WindowModality modality) {
    auto *box = new QMessageBox(QMessageBox::Warning, QGuiApplication::applicationDisplayName(),
                                QString::fromStdString(text), QMessageBox::Ok);
    box->setWindowModality(modality);
    return box;
}

// [any]
void Log(const std::string &text) {
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
}

}  // namespace

void SetMessageMode(MessageMode mode) { g_mode.store(mode); }

void LogOperatorLine(const std::string &text) { Log(text); }

void ShowOperatorMessage(const std::string &text) {
    auto *app = qobject_cast<QApplication *>(QCoreApplication::instance());
    if (!HasGui(app) || QCoreApplication::closingDown()) {
        Log(text);
        return;
    }
    if (QThread::currentThread() == app->thread()) {
        // Already on the GUI thread: a plain modal box.
        QMessageBox *box = MakeBox(text, Qt::ApplicationModal);
        box->exec();
        delete box;
        return;
    }
    // A box of its own that lives until the operator closes it; this thread
    // goes on at once. The text goes to the log as well, so that what the
    // polling thread reported is on record once the box is closed.
    Log(text);
    const bool posted = QMetaObject::invokeMethod(
        app,
        [text] {
            QMessageBox *box = MakeBox(text, Qt::NonModal);
            box->setAttribute(Qt::WA_DeleteOnClose);
            box->show();
        },
        Qt::QueuedConnection);
    (void)posted;  // not posted: the program is ending, and the log has it
}

}  // namespace drv
