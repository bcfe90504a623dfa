// The communication-parameters window through fnShowConfigWindow, under
// Qt's offscreen platform: the operator's keys are sent to the open modal
// window while the export waits for it to close.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QTimer>

#include <functional>

#include "plugin.h"
#include "scripted_link.h"

namespace {

// Runs `operate` on the modal window once it is up, while fnShowConfigWindow
// shows it; returns the export's result.
uint8_t ShowAndOperate(const Plugin &p, uint32_t device, std::function<void(QWidget *)> operate) {
    bool done = false;
    auto *poll = new QTimer;
    poll->setInterval(10);
    QObject::connect(poll, &QTimer::timeout, [&] {
        QWidget *w = QApplication::activeModalWidget();
        if (w == nullptr || done) return;
        done = true;
        poll->stop();
        operate(w);
    });
    poll->start();
    // A window that never closes must not hang the test run.
    QTimer::singleShot(10000, [] {
        if (QWidget *w = QApplication::activeModalWidget()) {
            ADD_FAILURE() << "the window did not close";
            w->close();
        }
    });
    const uint8_t result = p.ShowConfigWindow(device, 0, 0);
    delete poll;
    EXPECT_TRUE(done) << "the window was never shown";
    return result;
}

QSpinBox *Spin(QWidget *w, const char *name) {
    auto *s = w->findChild<QSpinBox *>(QString::fromLatin1(name));
    EXPECT_NE(s, nullptr) << name;
    return s;
}

void Keys(QWidget *target, std::initializer_list<Qt::Key> keys) {
    for (Qt::Key k : keys) QTest::keyClick(target, k);
}

TEST(ConfigWindow, ShowsThePortAndAddressWithTheirLimits) {
    const Plugin &p = Plugin::Load("sokol_drv");
    ScriptedLink line(17, 4);
    Device dev(p, line.link());
    const uint8_t result = ShowAndOperate(p, dev.handle(), [](QWidget *w) {
        EXPECT_EQ(w->windowTitle(), QStringLiteral("Параметры связи"));
        // The title bar shows the whole caption: the window is wider than it
        // with room for the bar's icon and buttons, never narrower than drawn.
        EXPECT_EQ(w->height(), 175);
        EXPECT_GE(w->width(), 216);
        EXPECT_GE(w->width(), QFontMetrics(QApplication::font()).horizontalAdvance(w->windowTitle()) + 120);
        QSpinBox *com = Spin(w, "SE_COMNum");
        QSpinBox *addr = Spin(w, "SE_ModAddr");
        auto *button = w->findChild<QPushButton *>(QStringLiteral("Button1"));
        ASSERT_TRUE(com && addr && button);
        EXPECT_EQ(com->value(), 4);
        EXPECT_FALSE(com->isEnabled());
        EXPECT_EQ(addr->value(), 17);
        EXPECT_EQ(addr->minimum(), 0);
        EXPECT_EQ(addr->maximum(), 255);
        EXPECT_EQ(button->text(), QStringLiteral("Принять"));
        EXPECT_EQ(w->findChild<QLabel *>(QStringLiteral("Label2"))->text(), QStringLiteral("СОМ порт:"));
        EXPECT_EQ(w->findChild<QLabel *>(QStringLiteral("Label1"))->text(), QStringLiteral("Адрес:"));
        // Tab order: address, button, port.
        auto nextAfter = [](QWidget *from) {
            QWidget *n = from->nextInFocusChain();
            while (n != nullptr && (from->isAncestorOf(n) || !(n->focusPolicy() & Qt::TabFocus)))
                n = n->nextInFocusChain();
            return n;
        };
        EXPECT_EQ(nextAfter(addr), button);
        EXPECT_EQ(nextAfter(button), com);
        button->click();
    });
    EXPECT_EQ(result, 1);
    EXPECT_EQ(line.link()->ModAddr, 17);
}

TEST(ConfigWindow, DigitsAndBackspacePassLettersDoNotEnterAccepts) {
    const Plugin &p = Plugin::Load("kedr_drv");
    ScriptedLink line(7, 2);
    // Upper bits set: the window writes the whole 32-bit field.
    line.link()->ModAddr = 0x01000007;
    Device dev(p, line.link());
    const uint8_t result = ShowAndOperate(p, dev.handle(), [](QWidget *w) {
        QSpinBox *addr = Spin(w, "SE_ModAddr");
        ASSERT_NE(addr, nullptr);
        EXPECT_EQ(addr->value(), 255) << "an address beyond 255 shows clamped";
        Keys(addr, {Qt::Key_End, Qt::Key_Backspace, Qt::Key_Backspace, Qt::Key_Backspace});
        Keys(addr, {Qt::Key_Plus, Qt::Key_4, Qt::Key_A, Qt::Key_Minus, Qt::Key_Space, Qt::Key_2, Qt::Key_Period});
        EXPECT_EQ(addr->text(), QStringLiteral("42"));
        QTest::keyClick(addr, Qt::Key_Return);
    });
    EXPECT_EQ(result, 1);
    EXPECT_EQ(line.link()->ModAddr, 42);
}

TEST(ConfigWindow, EscapeClosesWithoutWriting) {
    const Plugin &p = Plugin::Load("vega_drv");
    ScriptedLink line(300, 3);
    Device dev(p, line.link());
    const uint8_t result = ShowAndOperate(p, dev.handle(), [](QWidget *w) {
        QSpinBox *addr = Spin(w, "SE_ModAddr");
        auto *button = w->findChild<QPushButton *>(QStringLiteral("Button1"));
        ASSERT_TRUE(addr && button);
        Keys(addr, {Qt::Key_End, Qt::Key_Backspace, Qt::Key_Backspace, Qt::Key_Backspace, Qt::Key_9});
        // Space is not a digit either: it does not press the button.
        button->setFocus();
        QTest::keyClick(button, Qt::Key_Space);
        EXPECT_TRUE(w->isVisible());
        QTest::keyClick(addr, Qt::Key_Escape);
    });
    EXPECT_EQ(result, 1) << "true even when the operator cancels";
    EXPECT_EQ(line.link()->ModAddr, 300);
}

TEST(ConfigWindow, EnterOnTheButtonAcceptsAndTheNextRequestUsesTheNewAddress) {
    const Plugin &p = Plugin::Load("orlan_drv");
    ScriptedLink line(0x11, 1);
    Device dev(p, line.link());
    const uint8_t result = ShowAndOperate(p, dev.handle(), [](QWidget *w) {
        QSpinBox *addr = Spin(w, "SE_ModAddr");
        ASSERT_NE(addr, nullptr);
        Keys(addr, {Qt::Key_End, Qt::Key_Backspace, Qt::Key_Backspace, Qt::Key_5});
        auto *button = w->findChild<QPushButton *>(QStringLiteral("Button1"));
        QTest::keyClick(button, Qt::Key_Z);
        QTest::keyClick(button, Qt::Key_Enter);
    });
    EXPECT_EQ(result, 1);
    EXPECT_EQ(line.link()->ModAddr, 5);
    dev.Cycle();
    ASSERT_EQ(line.Sent().size(), 1u);
    EXPECT_EQ(line.Sent()[0].bytes[0], 5);
}

}  // namespace
