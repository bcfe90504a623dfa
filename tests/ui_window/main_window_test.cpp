// The main window's own controls over the core: caption, mode switch, time
// buttons, help and closing.
#include <gtest/gtest.h>

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include "Faboutprog.h"
#include "Help_guide.h"
#include "window_fixture.h"

namespace {

using namespace uitest;

TEST(MainWindow, CaptionCarriesTheVersionBehindABlank) {
    WindowFixture f;
    ASSERT_EQ(f.core->VersionText.front(), ' ');
    EXPECT_EQ(f.form->windowTitle().toStdString(), "Универсальный ОРС сервер v." + f.core->VersionText);
}

TEST(MainWindow, ViewModeIsRefusedForAnEmptyConfiguration) {
    WindowFixture f;
    QTest::mouseClick(f.form->RB_ViewDevMode, Qt::LeftButton);
    EXPECT_FALSE(f.core->LiveMode);
    EXPECT_TRUE(f.form->RB_CfgMode->isChecked());
    EXPECT_FALSE(f.form->RB_ViewDevMode->isChecked());
    EXPECT_EQ(f.form->Lb_Mode->text().toStdString(), "Режим конфигурации");
    EXPECT_TRUE(f.form->N_ClearCfg->isEnabled());
    EXPECT_EQ(f.dialogs.texts(),
              std::vector<std::string>{"Для перехода в штатный режим \"Просмотр\",\nустраните ошибки конфигурации:\n\n"
                                       "Не сконфигурированы порты и устройства!\n"});
    // The tree commands still work.
    f.Select(0);
    EXPECT_EQ(f.Popup(), QStringList{"Добавить СОМ порт"});
}

TEST(MainWindow, TimeButtonsSelectThroughTheCoreAndMarkTheChange) {
    WindowFixture f;
    EXPECT_TRUE(f.form->RB_LocalTime->isChecked());
    f.core->SetChanged(false);
    QTest::mouseClick(f.form->RB_SystemTime, Qt::LeftButton);
    EXPECT_TRUE(f.core->SystemTimeSelected());
    EXPECT_FALSE(f.core->LocalTimeSelected());
    EXPECT_TRUE(f.form->RB_SystemTime->isChecked());
    EXPECT_FALSE(f.form->RB_LocalTime->isChecked());
    EXPECT_TRUE(f.core->Changed());
    // A loaded file may leave neither selected: so do the buttons.
    f.core->DeselectTimeButtons();
    f.form->SyncControls();
    EXPECT_FALSE(f.form->RB_SystemTime->isChecked());
    EXPECT_FALSE(f.form->RB_LocalTime->isChecked());
}

TEST(MainWindow, F1ShowsTheAboutBoxAndF3ReportsTheMissingHelpFile) {
    WindowFixture f;
    f.form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(f.form.get()));
    bool about = false;
    WithModal([&] { QTest::keyClick(f.form.get(), Qt::Key_F1); },
              [&](QWidget *w) {
                  about = qobject_cast<TF_about_prog *>(w) != nullptr;
                  w->close();
              });
    EXPECT_TRUE(about);
    f.form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(f.form.get()));
    // No guide beside the test program: the message names where it was looked for first.
    QTest::keyClick(f.form.get(), Qt::Key_F3);
    ASSERT_EQ(f.dialogs.texts().size(), 1u);
    const QString first = GuidePlaces(QCoreApplication::applicationDirPath()).first();
    EXPECT_EQ(
        f.dialogs.texts()[0].rfind("Руководство оператора не найдено.\nИскали файл:\n" + first.toStdString() + "\n", 0),
        0u)
        << f.dialogs.texts()[0];
}

TEST(MainWindow, CloseRunsTheCoreCloseSequenceOnce) {
    WindowFixture f;
    f.core->SetChanged(true);
    // Cancel, the default of the question, keeps the window and the program.
    f.dialogs.scriptAnswer(Answer::Cancel);
    QTest::mouseClick(f.form->Bt_Close, Qt::LeftButton);
    EXPECT_TRUE(f.form->isVisible());
    EXPECT_NE(f.core->pDLLsParam, nullptr);
    ASSERT_EQ(f.dialogs.entries().size(), 1u);
    EXPECT_EQ(f.dialogs.entries()[0].safe, Answer::Cancel);
    f.dialogs.clear();

    f.dialogs.scriptAnswer(false);  // do not save
    QTest::mouseClick(f.form->Bt_Close, Qt::LeftButton);
    EXPECT_FALSE(f.form->isVisible());
    ASSERT_EQ(f.dialogs.entries().size(), 1u);
    EXPECT_TRUE(f.dialogs.entries()[0].question);
    EXPECT_EQ(f.dialogs.entries()[0].text, "Сохранить конфигурацию?");
    EXPECT_EQ(f.core->pDLLsParam, nullptr);  // the registry is gone
    // The core's close request (a No in an error box) closes the window too,
    // and the sequence does not run twice.
    f.form->show();
    f.core->RequestClose();
    EXPECT_FALSE(f.form->isVisible());
    EXPECT_EQ(f.dialogs.entries().size(), 1u);
}

// "Очистка" asks first, Cancel the default; an empty configuration has
// nothing to lose and is not asked about.
TEST(MainWindow, ClearingAsksFirst) {
    WindowFixture f;
    f.AddPort(1, {{"A[1]", 1, 2}});
    f.AddUnlinkedTag(f.AddGroup("G"), "t");
    f.ShowConfiguration();
    f.dialogs.scriptAnswer(Answer::Cancel);
    f.form->N_ClearCfg->trigger();
    ASSERT_EQ(f.dialogs.entries().size(), 1u);
    EXPECT_EQ(f.dialogs.entries()[0].choice, Choice::YesCancel);
    EXPECT_EQ(f.dialogs.entries()[0].safe, Answer::Cancel);
    EXPECT_EQ(f.core->Ports().size(), 1u);
    EXPECT_EQ(f.core->Groups().size(), 1u);

    f.dialogs.scriptAnswer(Answer::Yes);
    f.form->N_ClearCfg->trigger();
    EXPECT_TRUE(f.core->Ports().empty());
    EXPECT_TRUE(f.core->Groups().empty());
    EXPECT_EQ(Dump(f.WidgetTree()), "COM порты\nПеременные\n");
    f.dialogs.clear();
    f.form->N_ClearCfg->trigger();
    EXPECT_TRUE(f.dialogs.entries().empty());
}

TEST(MainWindow, TrayMenuExitClosesAndRestoreBringsTheWindowBack) {
    WindowFixture f;
    EXPECT_EQ(f.form->PM_TrayIcon->actions().size(), 2);
    EXPECT_EQ(f.form->N_ExitMenuIcon->text().toStdString(), "Выход");
    EXPECT_EQ(f.form->N_RestoreTrayIcon->text().toStdString(), "Раскрыть");
    f.form->showMinimized();
    f.form->N_RestoreTrayIcon->trigger();
    EXPECT_TRUE(f.form->isVisible());
    EXPECT_FALSE(f.form->isMinimized());
    f.form->N_ExitMenuIcon->trigger();
    EXPECT_FALSE(f.core->ServerRunning());
    EXPECT_FALSE(f.form->isVisible());
    EXPECT_EQ(f.core->pDLLsParam, nullptr);
}

}  // namespace
