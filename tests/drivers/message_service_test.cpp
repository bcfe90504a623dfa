// The operator message service: a polling thread's message is shown by the
// GUI thread and blocks only the thread that raised it, until the operator
// closes it; without a GUI it is logged.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "drv_message.h"

namespace {

QMessageBox *FindBox(const QString &text) {
    for (QWidget *w : QApplication::topLevelWidgets()) {
        auto *box = qobject_cast<QMessageBox *>(w);
        if (box != nullptr && box->isVisible() && box->text() == text) return box;
    }
    return nullptr;
}

// Runs the GUI thread's event loop until `done` or 5 s.
bool SpinUntil(const std::function<bool()> &done) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < 5000) QApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
}

void SpinFor(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 10);
}

class MessageService : public testing::Test {
protected:
    void SetUp() override { drv::SetMessageMode(drv::MessageMode::kGui); }
    void TearDown() override {
        drv::SetMessageMode(drv::MessageMode::kAuto);
        for (QWidget *w : QApplication::topLevelWidgets()) w->close();
        SpinFor(20);
    }
};

TEST_F(MessageService, EachPollingThreadWaitsForItsOwnBox) {
    std::atomic<bool> aDone{false}, bDone{false};
    std::thread a([&] {
        drv::ShowOperatorMessage("Ошибка запроса к устройству: 8001");
        aDone = true;
    });
    std::thread b([&] {
        drv::ShowOperatorMessage("Ошибка запроса к устройству: 8004");
        bDone = true;
    });
    const QString ta = QStringLiteral("Ошибка запроса к устройству: 8001");
    const QString tb = QStringLiteral("Ошибка запроса к устройству: 8004");
    ASSERT_TRUE(SpinUntil([&] { return FindBox(ta) && FindBox(tb); })) << "both boxes shown by the GUI thread";
    // The GUI thread keeps running its loop while both threads wait.
    SpinFor(100);
    EXPECT_FALSE(aDone);
    EXPECT_FALSE(bDone);
    EXPECT_EQ(FindBox(ta)->windowModality(), Qt::ApplicationModal);

    FindBox(tb)->button(QMessageBox::Ok)->click();
    EXPECT_TRUE(SpinUntil([&] { return bDone.load(); }));
    SpinFor(50);
    EXPECT_FALSE(aDone) << "closing one box releases only its thread";

    FindBox(ta)->button(QMessageBox::Ok)->click();
    EXPECT_TRUE(SpinUntil([&] { return aDone.load(); }));
    a.join();
    b.join();
}

TEST_F(MessageService, LeavingTheEventLoopReleasesAWaitingThread) {
    auto waiting = std::async(std::launch::async, [] { drv::ShowOperatorMessage("Прощание"); });
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [] {
        if (FindBox(QStringLiteral("Прощание"))) QCoreApplication::quit();
    });
    poll.start(10);
    QTimer::singleShot(5000, [] { QCoreApplication::quit(); });
    QApplication::exec();
    EXPECT_EQ(waiting.wait_for(std::chrono::seconds(5)), std::future_status::ready)
        << "a message pending when the program ends must not hold its thread";
}

TEST_F(MessageService, OnTheGuiThreadTheBoxIsModalInPlace) {
    // Raised from inside the GUI thread's running event loop.
    qint64 elapsed = -1;
    QTimer::singleShot(0, [&] {
        QTimer::singleShot(50, [] {
            if (QWidget *w = QApplication::activeModalWidget())
                static_cast<QMessageBox *>(w)->button(QMessageBox::Ok)->click();
        });
        QElapsedTimer t;
        t.start();
        drv::ShowOperatorMessage("Ошибка запроса к устройству: 0001");
        elapsed = t.elapsed();
        QCoreApplication::quit();
    });
    QTimer::singleShot(5000, [] { QCoreApplication::quit(); });
    QApplication::exec();
    EXPECT_GE(elapsed, 40) << "returns only when the box is closed";
}

TEST(MessageServiceWithoutGui, LogsAndReturns) {
    drv::SetMessageMode(drv::MessageMode::kAuto);
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("offscreen"));
    testing::internal::CaptureStderr();
    std::thread t([] { drv::ShowOperatorMessage("Ошибка запроса к устройству: 8001"); });
    t.join();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Ошибка запроса к устройству: 8001\n");
    EXPECT_TRUE(QApplication::topLevelWidgets().isEmpty());
}

}  // namespace
