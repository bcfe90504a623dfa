// The about box: its text with the caption's version, the link's
// two looks, its click and closing.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QUrl>

#include "App_core.h"
#include "Faboutprog.h"
#include "dialog_fixture.h"

namespace {

// Moves the pointer through the window system, as a real move does: the
// widget under it gets its enter, leave and move events.
void MoveTo(QWidget *w, QPoint pos) {
    // The move is sent to the top-level window's handle at the point mapped into its coordinates.
    // Qt then works out enter and leave itself, as for a real pointer, and processEvents lets the
    // hover handlers run before the caller checks.
    QWidget *top = w->window();
    QTest::mouseMove(top->windowHandle(), w->mapTo(top, pos));
    QApplication::processEvents();
}

TEST(AboutBox, TextCarriesTheCaptionsVersion) {
    const std::string version = BuildVersionText();
    // The version text starts with a space, and the caption puts it directly after "v.", so that
    // space is part of the version the label must show.
    ASSERT_EQ(version.front(), ' ');
    TF_about_prog dlg(version);
    dlg.show();
    EXPECT_EQ(dlg.windowTitle(), QStringLiteral("О программе"));
    const QStringList lines = dlg.Lb_about->text().split('\n');
    ASSERT_EQ(lines.size(), 4);
    EXPECT_EQ(lines[0], QStringLiteral("Программа универсального ОРС сервера."));
    // The main window's caption is "Универсальный ОРС сервер v." + VersionText.
    const QString caption = QStringLiteral("Универсальный ОРС сервер v.") + QString::fromStdString(version);
    const QString captionVersion = caption.mid(caption.indexOf("v.") + 2);
    EXPECT_TRUE(lines[1].endsWith(captionVersion)) << lines[1].toStdString();
    EXPECT_TRUE(lines[2].startsWith(QStringLiteral("Разработчики ")));
    EXPECT_TRUE(dlg.Lb_about->font().bold());
    EXPECT_EQ(dlg.Lb_about->font().pixelSize(), 16);
    EXPECT_TRUE(dlg.Lb_about->wordWrap());
    EXPECT_EQ(dlg.Image1->pixmap().size(), QSize(548, 126));
    EXPECT_EQ(dlg.Bt_Close->text(), QStringLiteral("Закрыть"));
    EXPECT_TRUE(dlg.Bt_Close->font().bold());
    EXPECT_EQ(dlg.Lb_inet_reference->text(), QString::fromLatin1(TF_about_prog::kProjectUrl));
    dlg.hide();
}

TEST(AboutBox, LinkLooksNormalUntilThePointerIsOverIt) {
    TF_about_prog dlg(" 1.2.3.4");
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    // Read anew on each call, so each check sees the palette as the hover handling last left it.
    auto color = [&] { return dlg.Lb_inet_reference->palette().color(QPalette::WindowText); };
    EXPECT_FALSE(dlg.LinkHover());
    EXPECT_EQ(color(), QColor(0, 0, 128));
    EXPECT_TRUE(dlg.Lb_inet_reference->font().underline());
    EXPECT_TRUE(dlg.Lb_inet_reference->font().bold());
    EXPECT_EQ(dlg.Lb_inet_reference->font().pixelSize(), 16);

    // Over the link, the text turns bright blue and loses its underline but stays bold.
    MoveTo(dlg.Lb_inet_reference, dlg.Lb_inet_reference->rect().center());
    EXPECT_TRUE(dlg.LinkHover());
    EXPECT_EQ(color(), QColor(0, 0, 255));
    EXPECT_FALSE(dlg.Lb_inet_reference->font().underline());
    EXPECT_TRUE(dlg.Lb_inet_reference->font().bold());

    // From the link onto the program text: navy and underlined again.
    MoveTo(dlg.Lb_about, dlg.Lb_about->rect().center());
    EXPECT_FALSE(dlg.LinkHover());
    EXPECT_EQ(color(), QColor(0, 0, 128));
    EXPECT_TRUE(dlg.Lb_inet_reference->font().underline());

    MoveTo(dlg.Lb_inet_reference, dlg.Lb_inet_reference->rect().center());
    EXPECT_TRUE(dlg.LinkHover());
    // A point near the dialog's bottom-left corner, off both labels: moving onto the bare window
    // must clear the hover state too.
    MoveTo(&dlg, QPoint(5, dlg.height() - 5));  // the window itself
    EXPECT_FALSE(dlg.LinkHover());
    dlg.hide();
}

TEST(AboutBox, ClickOpensTheProjectsPage) {
    TF_about_prog dlg(" 1.2.3.4");
    std::vector<QUrl> opened;
    // Replacing openUrl keeps the click from opening a browser and records the address the dialog
    // asks for.
    dlg.openUrl = [&](const QUrl &u) { opened.push_back(u); };
    dlg.show();
    QTest::mouseClick(dlg.Lb_inet_reference, Qt::LeftButton, {}, dlg.Lb_inet_reference->rect().center());
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], QUrl(QStringLiteral("https://marlin.example/")));
    dlg.hide();
}

TEST(AboutBox, CloseButtonAndEscapeClose) {
    TF_about_prog dlg(" 1.2.3.4");
    // exec() blocks in its own event loop, so the click is queued with a zero timer and runs once
    // that loop is up.
    QTimer::singleShot(0, &dlg, [&] { QTest::mouseClick(dlg.Bt_Close, Qt::LeftButton); });
    QTimer guard;
    guard.setSingleShot(true);
    // A dialog still open after 10 s fails the test and is ended with 99, which also makes the
    // Rejected check below fail instead of hanging the run.
    QObject::connect(&guard, &QTimer::timeout, &dlg, [&] {
        ADD_FAILURE() << "still open";
        dlg.done(99);
    });
    guard.start(10000);
    EXPECT_EQ(dlg.exec(), QDialog::Rejected);
    QTimer::singleShot(0, &dlg, [&] { QTest::keyClick(&dlg, Qt::Key_Escape); });
    // The same single-shot guard is restarted for the second exec(). Escape on a QDialog rejects
    // it, so both ways of closing must give Rejected.
    guard.start(10000);
    EXPECT_EQ(dlg.exec(), QDialog::Rejected);
}

}  // namespace
