// The operator message service: a polling thread's message is posted to the
// GUI thread as a non-modal box and the polling thread goes on at once; on
// the GUI thread the box is modal; without a GUI it is logged. A run of
// failed sends is only logged, never boxed.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QTimer>

#include <functional>
#include <thread>

#include "drv_message.h"
#include "failure_episode.h"
#include "scripted_link.h"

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

TEST_F(MessageService, PollingThreadsPostNonModalBoxesAndGoOn) {
    // Both threads end before the GUI thread has run its loop once: neither
    // waited for a box.
    std::thread a([] { drv::ShowOperatorMessage("Ошибка запроса к устройству: 8001"); });
    std::thread b([] { drv::ShowOperatorMessage("Ошибка запроса к устройству: 8004"); });
    a.join();
    b.join();
    const QString ta = QStringLiteral("Ошибка запроса к устройству: 8001");
    const QString tb = QStringLiteral("Ошибка запроса к устройству: 8004");
    ASSERT_TRUE(SpinUntil([&] { return FindBox(ta) && FindBox(tb); })) << "both boxes shown by the GUI thread";
    EXPECT_EQ(FindBox(ta)->windowModality(), Qt::NonModal);
    EXPECT_EQ(FindBox(tb)->windowModality(), Qt::NonModal);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);

    FindBox(tb)->button(QMessageBox::Ok)->click();
    EXPECT_TRUE(SpinUntil([&] { return FindBox(tb) == nullptr; }));
    EXPECT_NE(FindBox(ta), nullptr) << "closing one box leaves the other";
}

TEST_F(MessageService, ARunOfFailedSendsIsLoggedWithoutABox) {
    ScriptedLink line(0x11, 3);
    drv::FailureEpisode episode;
    testing::internal::CaptureStderr();
    std::thread poll([&] {
        episode.Failed(line.link(), "Ошибка запроса к устройству: 8001\n");
        episode.Failed(line.link(), "Ошибка запроса к устройству: 8001\n");
        episode.Answered(line.link());
    });
    poll.join();
    SpinFor(50);
    for (QWidget *w : QApplication::topLevelWidgets())
        EXPECT_FALSE(qobject_cast<QMessageBox *>(w) != nullptr && w->isVisible()) << "a box was shown";
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "COM3, адрес 17: запросы к устройству не проходят\n"
              "Ошибка запроса к устройству: 8001\n"
              "COM3, адрес 17: устройство снова отвечает (неудачных запросов: 2)\n");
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
