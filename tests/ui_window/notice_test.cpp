// The window's notices: non-modal boxes, one per key, that no caller waits
// for, from the GUI thread or any other.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Box_dialogs.h"

namespace {

// The window's service with its log recorded.
class RecordingBoxes : public BoxDialogs {
public:
    void log(const std::string &text) override {
        std::lock_guard<std::mutex> lk(m_);
        logs_.push_back(text);
    }
    std::vector<std::string> logs() const {
        std::lock_guard<std::mutex> lk(m_);
        return logs_;
    }

private:
    mutable std::mutex m_;
    std::vector<std::string> logs_;
};

void Settle() {
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
}

bool Shown(const RecordingBoxes &boxes, const std::string &key) {
    const QMessageBox *box = boxes.NoticeBox(key);
    return box && box->isVisible();
}

std::string TextOf(const RecordingBoxes &boxes, const std::string &key) {
    const QMessageBox *box = boxes.NoticeBox(key);
    return box ? box->text().toStdString() : "(no box)";
}

// A polling thread's notices return at once while the GUI thread is busy
// elsewhere (here: waiting for that thread, with no event loop running); the
// boxes come up once the GUI thread takes its events, in the order given.
TEST(Notice, FromAnotherThreadNeverWaitsForTheGuiThread) {
    RecordingBoxes boxes;
    std::promise<void> returned;
    std::thread poll([&] {
        boxes.notice("COM3", "COM3: линия не отвечает");
        boxes.notice("COM4", "COM4: порт пропал");
        boxes.notice("COM4", "");
        boxes.notice("COM3", "COM3: линия не отвечает, повторное открытие");
        returned.set_value();
    });
    std::future<void> done = returned.get_future();
    const bool atOnce = done.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    // A thread that does wait for the GUI thread is let go before the join.
    while (done.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) QApplication::processEvents();
    poll.join();
    ASSERT_TRUE(atOnce) << "the notice waited for the GUI thread";
    EXPECT_EQ(boxes.NoticeBox("COM3"), nullptr) << "a box made off the GUI thread";
    EXPECT_EQ(boxes.logs(), (std::vector<std::string>{"COM3: линия не отвечает", "COM4: порт пропал",
                                                      "COM3: линия не отвечает, повторное открытие"}));

    Settle();
    ASSERT_TRUE(Shown(boxes, "COM3"));
    EXPECT_EQ(TextOf(boxes, "COM3"), "COM3: линия не отвечает, повторное открытие");
    EXPECT_FALSE(Shown(boxes, "COM4")) << "taken down after it was raised";
    const QMessageBox &box = *boxes.NoticeBox("COM3");
    EXPECT_FALSE(box.isModal());
    EXPECT_EQ(box.windowModality(), Qt::NonModal);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_FALSE(box.testAttribute(Qt::WA_QuitOnClose)) << "a notice must not keep the program running";
    EXPECT_NE(box.windowTitle().indexOf(QStringLiteral("COM3")), -1);
}

// On the GUI thread: one box per key whose text later notices replace; an
// empty text closes it; the operator may close it, and a new text brings it
// back while a repeat of the one it held does not.
TEST(Notice, OneBoxPerKeyReplacedClosedAndShownAgain) {
    RecordingBoxes boxes;
    boxes.notice("COM1", "первый");
    EXPECT_EQ(boxes.NoticeBox("COM1"), nullptr) << "shown from the event queue only";
    boxes.notice("COM2", "второй");
    Settle();
    QMessageBox *com1 = boxes.NoticeBox("COM1");
    ASSERT_NE(com1, nullptr);
    ASSERT_NE(boxes.NoticeBox("COM2"), nullptr);
    EXPECT_NE(com1, boxes.NoticeBox("COM2"));

    struct Step {
        const char *what;
        std::string key, text;  // key empty: the operator presses OK in COM1's box
        bool com1Shown;
        std::string com1Text;
    };
    const Step steps[] = {
        {"replaced", "COM1", "первый, снова", true, "первый, снова"},
        {"taken down", "COM1", "", false, ""},
        {"an empty text for a box already down", "COM1", "", false, ""},
        {"the same text again after it was taken down", "COM1", "первый, снова", true, "первый, снова"},
        {"closed by the operator", "", "", false, "первый, снова"},
        {"a repeat of its text", "COM1", "первый, снова", false, "первый, снова"},
        {"a new text", "COM1", "первый, в третий раз", true, "первый, в третий раз"},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.what);
        if (s.key.empty())
            QTest::mouseClick(com1->button(QMessageBox::Ok), Qt::LeftButton);
        else
            boxes.notice(s.key, s.text);
        Settle();
        EXPECT_EQ(boxes.NoticeBox("COM1"), com1) << "one box for the key";
        EXPECT_EQ(com1->isVisible(), s.com1Shown);
        EXPECT_EQ(com1->text().toStdString(), s.com1Text);
        EXPECT_TRUE(Shown(boxes, "COM2")) << "the other key's box is its own";
    }
    // Only texts go to the log, not the take-downs.
    EXPECT_EQ(boxes.logs(), (std::vector<std::string>{"первый", "второй", "первый, снова", "первый, снова",
                                                      "первый, снова", "первый, в третий раз"}));
}

// A notice still queued when the service goes is dropped with it.
TEST(Notice, AServiceGoneDropsItsQueuedNotices) {
    {
        RecordingBoxes boxes;
        boxes.notice("COM5", "в очереди");
    }
    Settle();  // would run the queued notice on a destroyed service
    for (QWidget *w : QApplication::topLevelWidgets()) EXPECT_NE(w->objectName(), QStringLiteral("notice COM5"));
}

// The journal of events hears each change of a key's notice once (an end as
// an empty text), whether its box is open or not, and the messages only while
// it asks for them.
TEST(Notice, TheJournalHearsEachChangeOnce) {
    RecordingBoxes boxes;
    std::vector<std::pair<std::string, std::string>> heard;
    boxes.events = [&](const std::string &key, const std::string &text) { heard.emplace_back(key, text); };
    for (const char *text : {"COM3: нет связи", "COM3: нет связи", "", "", "COM3: нет связи"})
        boxes.notice("COM3", text);
    Settle();
    EXPECT_EQ(heard, (std::vector<std::pair<std::string, std::string>>{
                         {"COM3", "COM3: нет связи"}, {"COM3", ""}, {"COM3", "COM3: нет связи"}}));
    if (QMessageBox *box = boxes.NoticeBox("COM3")) box->hide();

    heard.clear();
    bool live = false;
    boxes.messagesToEvents = [&] { return live; };
    QTimer::singleShot(0, [] {
        if (QWidget *w = QApplication::activeModalWidget()) static_cast<QMessageBox *>(w)->accept();
    });
    boxes.message(MsgKind::Error, "до начала работы", "Marlin");
    live = true;
    QTimer::singleShot(0, [] {
        if (QWidget *w = QApplication::activeModalWidget()) static_cast<QMessageBox *>(w)->accept();
    });
    boxes.message(MsgKind::Error, "во время работы", "Marlin");
    EXPECT_EQ(heard, (std::vector<std::pair<std::string, std::string>>{{"", "во время работы"}}));
}

}  // namespace
