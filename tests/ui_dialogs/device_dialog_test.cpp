// The device selection dialog over the build's real plug-ins.
#include <gtest/gtest.h>

#include <QHeaderView>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

#include <sys/stat.h>

#include "Cdllsparam.h"
#include "Faddingdev.h"
#include "dialog_fixture.h"
#include "dialogs.h"

namespace {

using uidlg::RunWhile;

// Centre of the row's first cell in viewport coordinates, which is where QTest's mouse events for
// the list have to be aimed.
QPoint RowPoint(QTableWidget *list, int row) { return list->visualRect(list->model()->index(row, 0)).center(); }

class DeviceDialog : public testing::Test {
protected:
    ScriptedDialogs dialogs;
    // Declared after dialogs, so it is built once the scripted service exists and destroyed before
    // it.
    ScopedDialogService guard{dialogs};
    // Loaded from the build's plug-in folder; the listing test expects exactly six entries from
    // it.
    CDLLsParam registry{MARLIN_PLUGS_DIR};
};

TEST_F(DeviceDialog, ListsTheRegistryInOrderWithNameAndVersion) {
    ASSERT_EQ(registry.vDLLs.size(), 6u) << "the build's six plug-ins";
    TF_AddingDev dlg(registry);
    EXPECT_EQ(dlg.windowTitle(), QStringLiteral("Выбор устройств"));
    EXPECT_EQ(dlg.Bt_AddDef->text(), QStringLiteral("Добавить"));
    ASSERT_EQ(dlg.LV_AddingDev->columnCount(), 2);
    EXPECT_EQ(dlg.LV_AddingDev->horizontalHeaderItem(0)->text(), QStringLiteral("Устройство"));
    EXPECT_EQ(dlg.LV_AddingDev->horizontalHeaderItem(1)->text(), QStringLiteral("Версия"));
    EXPECT_EQ(dlg.LV_AddingDev->columnWidth(0), 200);
    ASSERT_EQ(dlg.LV_AddingDev->rowCount(), 6);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(dlg.LV_AddingDev->item(i, 0)->text().toStdString(), registry.vDLLs[size_t(i)].DevName);
        EXPECT_EQ(dlg.LV_AddingDev->item(i, 1)->text().toStdString(), registry.vDLLs[size_t(i)].VerText);
    }
    EXPECT_EQ(dlg.LV_AddingDev->selectionBehavior(), QAbstractItemView::SelectRows);
    EXPECT_EQ(dlg.LV_AddingDev->editTriggers(), QAbstractItemView::NoEditTriggers);
}

TEST_F(DeviceDialog, TheButtonAcceptsTheSelectedLineIntoSelected) {
    TF_AddingDev dlg(registry);
    // Reset before the run, so the check afterwards shows that the dialog wrote row 3 and not a
    // leftover value.
    registry.Selected = 0;
    EXPECT_TRUE(RunWhile(dlg, [&] {
        QTest::mouseClick(dlg.LV_AddingDev->viewport(), Qt::LeftButton, {}, RowPoint(dlg.LV_AddingDev, 3));
        QTest::mouseClick(dlg.Bt_AddDef, Qt::LeftButton);
    }));
    EXPECT_EQ(registry.Selected, 3);

    // The selection stays between uses: Enter at once takes the same line.
    registry.Selected = 0;
    // The dialog object is reused: the row chosen in the first run is still current, so Return
    // alone accepts it again.
    EXPECT_TRUE(RunWhile(dlg, [&] { QTest::keyClick(dlg.LV_AddingDev, Qt::Key_Return); }));
    EXPECT_EQ(registry.Selected, 3);
}

TEST_F(DeviceDialog, DoubleClickOnALineAccepts) {
    TF_AddingDev dlg(registry);
    EXPECT_TRUE(RunWhile(dlg, [&] {
        // A double click: press and release, then the double-click event.
        QTest::mouseClick(dlg.LV_AddingDev->viewport(), Qt::LeftButton, {}, RowPoint(dlg.LV_AddingDev, 5));
        QTest::mouseDClick(dlg.LV_AddingDev->viewport(), Qt::LeftButton, {}, RowPoint(dlg.LV_AddingDev, 5));
    }));
    EXPECT_EQ(registry.Selected, 5);
}

TEST_F(DeviceDialog, EnterWithoutASelectionDoesNothingAndEscapeCancels) {
    TF_AddingDev dlg(registry);
    registry.Selected = 2;
    bool stillOpen = false;
    EXPECT_FALSE(RunWhile(dlg, [&] {
        // Enter and the button with no row chosen must neither close the dialog nor change
        // Selected; stillOpen is taken before Escape ends the run.
        QTest::keyClick(dlg.LV_AddingDev, Qt::Key_Enter);
        QTest::mouseClick(dlg.Bt_AddDef, Qt::LeftButton);
        stillOpen = dlg.isVisible();
        // A line chosen, then Escape: not accepted either.
        QTest::mouseClick(dlg.LV_AddingDev->viewport(), Qt::LeftButton, {}, RowPoint(dlg.LV_AddingDev, 1));
        QTest::keyClick(dlg.LV_AddingDev, Qt::Key_Escape);
    }));
    EXPECT_TRUE(stillOpen);
    // Selected keeps the 2 set before the run, because neither attempt was accepted.
    EXPECT_EQ(registry.Selected, 2);
}

TEST_F(DeviceDialog, WithNoPluginTheListIsEmptyAndOnlyEscapeLeaves) {
    const std::string empty = std::string(UI_DIALOGS_TEST_DIR) + "/no-plugs";
    // The result of mkdir is ignored, so an existing folder is reused. The assertion below checks
    // that no plug-in was found in it.
    mkdir(empty.c_str(), 0755);
    CDLLsParam none(empty);
    ASSERT_TRUE(none.vDLLs.empty());
    TF_AddingDev dlg(none);
    EXPECT_EQ(dlg.LV_AddingDev->rowCount(), 0);
    bool stillOpen = false;
    EXPECT_FALSE(RunWhile(dlg, [&] {
        QTest::keyClick(dlg.LV_AddingDev, Qt::Key_Return);
        QTest::mouseClick(dlg.Bt_AddDef, Qt::LeftButton);
        stillOpen = dlg.isVisible();
        // Escape is the only way out here; it rejects the dialog, so the run returns false.
        QTest::keyClick(dlg.Bt_AddDef, Qt::Key_Escape);
    }));
    EXPECT_TRUE(stillOpen);
    // Nothing was accepted, so the fresh registry's Selected stays at 0.
    EXPECT_EQ(none.Selected, 0);
}

}  // namespace
