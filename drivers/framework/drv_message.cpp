#include "drv_message.h"

#include <QApplication>
#include <QMessageBox>
#include <QMetaObject>
#include <QThread>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>

namespace drv {

namespace {

std::atomic<MessageMode> g_mode{MessageMode::kAuto};

// The polling thread's side of one message: it waits until Release, which
// comes when the operator closes the box, when the box is destroyed, when
// the application is about to quit, or when the posted request is thrown
// away unshown. Release is idempotent.
class Waiter {
public:
    // [any]
    void Release() {
        std::lock_guard<std::mutex> lock(m_);
        done_ = true;
        cv_.notify_all();
    }
    // [poll]
    void Wait() {
        std::unique_lock<std::mutex> lock(m_);
        cv_.wait(lock, [this] { return done_; });
    }

private:
    std::mutex m_;  // guards done_; no other lock is taken while held
    std::condition_variable cv_;
    bool done_ = false;
};

// Releases its waiter when the last copy goes, whichever way that happens.
class ReleaseOnDrop {
public:
    explicit ReleaseOnDrop(std::shared_ptr<Waiter> w) : w_(std::move(w)) {}
    ~ReleaseOnDrop() { w_->Release(); }
    ReleaseOnDrop(const ReleaseOnDrop &) = delete;
    ReleaseOnDrop &operator=(const ReleaseOnDrop &) = delete;
    Waiter &waiter() { return *w_; }

private:
    std::shared_ptr<Waiter> w_;
};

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

QMessageBox *MakeBox(const std::string &text) {
    auto *box = new QMessageBox(QMessageBox::Warning, QGuiApplication::applicationDisplayName(),
                                QString::fromStdString(text), QMessageBox::Ok);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::ApplicationModal);
    return box;
}

// [ui] Shows the box without a nested event loop and ties the waiter's
// release to the box's end.
void ShowOnGuiThread(QApplication *app, const std::string &text, const std::shared_ptr<ReleaseOnDrop> &guard) {
    QMessageBox *box = MakeBox(text);
    QObject::connect(box, &QDialog::finished, box, [guard] { guard->waiter().Release(); });
    // The connection holds a copy of the guard until the box is destroyed.
    QObject::connect(box, &QObject::destroyed, [guard] {});
    QObject::connect(app, &QCoreApplication::aboutToQuit, box, [guard] { guard->waiter().Release(); });
    box->show();
}

}  // namespace

void SetMessageMode(MessageMode mode) { g_mode.store(mode); }

void LogOperatorLine(const std::string &text) {
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
}

void ShowOperatorMessage(const std::string &text) {
    auto *app = qobject_cast<QApplication *>(QCoreApplication::instance());
    if (!HasGui(app) || QCoreApplication::closingDown()) {
        std::fprintf(stderr, "%s\n", text.c_str());
        std::fflush(stderr);
        return;
    }
    if (QThread::currentThread() == app->thread()) {
        // Already on the GUI thread: a plain modal box.
        QMessageBox *box = MakeBox(text);
        box->setAttribute(Qt::WA_DeleteOnClose, false);
        box->exec();
        delete box;
        return;
    }
    auto waiter = std::make_shared<Waiter>();
    {
        auto guard = std::make_shared<ReleaseOnDrop>(waiter);
        const bool posted = QMetaObject::invokeMethod(
            app, [app, text, guard] { ShowOnGuiThread(app, text, guard); }, Qt::QueuedConnection);
        if (!posted) {
            std::fprintf(stderr, "%s\n", text.c_str());
            std::fflush(stderr);
            return;
        }
    }
    waiter->Wait();
}

}  // namespace drv
