// The tag linking dialog in both modes over a core with fabricated
// ports and devices: the device tree, the signal rows, the binding of tags
// and what it does to the objects and the core's tree model.
#include <gtest/gtest.h>

#include <QAction>
#include <QHeaderView>
#include <QMenu>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QTreeWidget>

#include "Flinkopctag.h"
#include "dialog_fixture.h"
#include "filetime.h"

namespace {

using uidlg::RunWhile;

// Centre of the row's first cell in viewport coordinates, where QTest's mouse events have to be
// aimed.
QPoint RowPoint(QTableWidget *list, int row) { return list->visualRect(list->model()->index(row, 0)).center(); }

void ClickItem(QTreeWidget *tree, QTreeWidgetItem *item) {
    // An ASSERT in a void helper only returns from the helper: a missing item fails the test and
    // skips the click, and the caller carries on.
    ASSERT_NE(item, nullptr);
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualItemRect(item).center());
}

void ClickRow(QTableWidget *list, int row, Qt::KeyboardModifiers mods = {}) {
    QTest::mouseClick(list->viewport(), Qt::LeftButton, mods, RowPoint(list, row));
}

QStringList Column(const QTableWidget *list, int c) {
    QStringList out;
    // A missing cell reads as an empty string, so the result always has one entry per row.
    for (int r = 0; r < list->rowCount(); ++r) out << (list->item(r, c) ? list->item(r, c)->text() : QString());
    return out;
}

std::vector<int> SelectedRows(const QTableWidget *list) {
    std::vector<int> rows;
    for (const QModelIndex &i : list->selectionModel()->selectedRows()) rows.push_back(i.row());
    // selectedRows gives no promised order, so sorting makes comparisons independent of the order
    // of the clicks.
    std::sort(rows.begin(), rows.end());
    return rows;
}

std::vector<std::string> TreeTexts(const ConfigTree &t) {
    std::vector<std::string> out;
    // Each node becomes "level:text", e.g. "1:COM1", so a whole tree compares as one flat list.
    for (const TreeNode &n : t) out.push_back(std::to_string(n.level) + ":" + n.text);
    return out;
}

class LinkDialog : public testing::Test {
protected:
    void SetUp() override {
        using uidlg::Device;
        // Device numbers run across ports, so Сокол's signals get "0_", Кедр's "1_" and Вега's
        // "2_".
        fx.AddPort(1, {Device{"Сокол[1]", {{"IN1", VT_R4}, {"IN2", VT_R4}, {"Счётчик", VT_I4}, {"Реле", VT_BOOL}}},
                       Device{"Кедр[3]", {{"DI 1", VT_BOOL}, {"DI 2", VT_BOOL}}}});
        fx.AddPort(2, {Device{"Вега[6]", {{"Физ. велич. IN1", VT_R8}, {"Темп.", VT_R4}, {"Статус", VT_I4}}}});
        fx.AddGroup("Котельная");
        fx.AddUnlinkedTag(0, "Старый");
        fx.AddGroup("Насосы");
        // Records are set for Сокол's IN1 (good, 1.5), for its IN2 (bad, 2.25) and for Вега's
        // third signal (port index 1, good, 42).
        fx.SetRecord(0, 0, 0, uidlg::VarR4(1.5f), true, uidlg::SampleStamp());
        fx.SetRecord(0, 0, 1, uidlg::VarR4(2.25f), false, uidlg::SampleStamp());
        fx.SetRecord(1, 0, 2, uidlg::Var(VT_I4, 42), true, uidlg::SampleStamp());
        // Cleared after setup, so a test can tell whether the dialog itself marked the
        // configuration changed.
        fx.core->SetChanged(false);
    }
    CAppCore &core() { return *fx.core; }
    // Dev returns null when the port is absent, so ClickItem's assertion reports it and nothing is
    // dereferenced.
    QTreeWidgetItem *Port(TF_LinkOPCTag &d, int p) { return d.TV_Devices->topLevelItem(p); }
    QTreeWidgetItem *Dev(TF_LinkOPCTag &d, int p, int i) {
        QTreeWidgetItem *port = Port(d, p);
        return port ? port->child(i) : nullptr;
    }

    uidlg::DialogCore fx;
};

TEST_F(LinkDialog, DeviceTreeIsThePortSideFullyExpanded) {
    TF_LinkOPCTag dlg(core());
    dlg.GroupIdx = 0;
    dlg.show();
    ASSERT_EQ(dlg.TV_Devices->topLevelItemCount(), 2);
    EXPECT_EQ(Port(dlg, 0)->text(0), QStringLiteral("COM1"));
    EXPECT_EQ(Port(dlg, 1)->text(0), QStringLiteral("COM2"));
    ASSERT_EQ(Port(dlg, 0)->childCount(), 2);
    EXPECT_EQ(Dev(dlg, 0, 0)->text(0), QStringLiteral("Сокол[1]"));
    EXPECT_EQ(Dev(dlg, 0, 1)->text(0), QStringLiteral("Кедр[3]"));
    ASSERT_EQ(Port(dlg, 1)->childCount(), 1);
    EXPECT_EQ(Dev(dlg, 1, 0)->text(0), QStringLiteral("Вега[6]"));
    EXPECT_TRUE(Port(dlg, 0)->isExpanded());
    EXPECT_TRUE(Port(dlg, 1)->isExpanded());
    // No device is chosen yet, so the signal list starts empty.
    EXPECT_EQ(dlg.LV_DataDev->rowCount(), 0);
    dlg.hide();
}

TEST_F(LinkDialog, ModeSetUp) {
    TF_LinkOPCTag dlg(core());
    dlg.GroupIdx = 0;
    dlg.LinkExisting = false;
    dlg.show();
    // The caption names the group; Cancel stands right of the command.
    const QString group = QString::fromStdString(core().Groups()[0]->Name);
    EXPECT_EQ(dlg.windowTitle(), QStringLiteral("Создание и привязка тегов в группе «%1»").arg(group));
    EXPECT_EQ(dlg.Bt_SetLink->text(), QStringLiteral("Создать и назначить"));
    // Create mode's button is 225 wide and link mode's is 75; the second show below checks that
    // the width follows the mode each time the dialog is shown.
    EXPECT_EQ(dlg.Bt_SetLink->width(), 225);
    EXPECT_EQ(dlg.Bt_Cancel->text(), QStringLiteral("Отмена"));
    EXPECT_LT(dlg.Bt_SetLink->geometry().right(), dlg.Bt_Cancel->x());
    EXPECT_EQ(dlg.LV_DataDev->selectionMode(), QAbstractItemView::ExtendedSelection);
    EXPECT_EQ(dlg.LV_DataDev->contextMenuPolicy(), Qt::CustomContextMenu);
    dlg.hide();

    dlg.LinkExisting = true;
    dlg.TagIdx = 0;
    dlg.show();
    EXPECT_EQ(dlg.windowTitle(), QStringLiteral("Привязка тега «%1» группы «%2» к источнику")
                                     .arg(QString::fromStdString(core().Groups()[0]->vOPC_Tags[0]->Name), group));
    EXPECT_EQ(dlg.Bt_SetLink->text(), QStringLiteral("Назначить"));
    EXPECT_EQ(dlg.Bt_SetLink->width(), 75);
    EXPECT_EQ(dlg.LV_DataDev->selectionMode(), QAbstractItemView::SingleSelection);
    EXPECT_EQ(dlg.LV_DataDev->contextMenuPolicy(), Qt::PreventContextMenu) << "no menu opens";
    // Only one line can be selected.
    ClickItem(dlg.TV_Devices, Dev(dlg, 0, 0));
    ClickRow(dlg.LV_DataDev, 0);
    // With single selection a Control-click replaces the choice instead of adding to it, so only
    // row 2 remains.
    ClickRow(dlg.LV_DataDev, 2, Qt::ControlModifier);
    EXPECT_EQ(SelectedRows(dlg.LV_DataDev), std::vector<int>{2});
    dlg.hide();
}

TEST_F(LinkDialog, SignalRowsOfTheClickedDevice) {
    TF_LinkOPCTag dlg(core());
    dlg.GroupIdx = 0;
    // Nothing is polled in configuration mode: no value, time or quality.
    dlg.show();
    ClickItem(dlg.TV_Devices, Dev(dlg, 0, 0));
    // Columns 2 to 4 hold value, time and quality; with LiveMode off each of them shows a dash.
    for (int c : {2, 3, 4}) EXPECT_EQ(dlg.LV_DataDev->item(0, c)->text(), QStringLiteral("—")) << c;
    dlg.hide();
    // Live values show once LiveMode is on, the dialog is shown again and the device is clicked
    // again.
    core().LiveMode = true;
    dlg.show();
    const QStringList headers{"Имя тэга", "Тип", "Значение", "Время", "Качество"};
    for (int c = 0; c < 5; ++c) EXPECT_EQ(dlg.LV_DataDev->horizontalHeaderItem(c)->text(), headers[c]);

    ClickItem(dlg.TV_Devices, Dev(dlg, 0, 0));
    ASSERT_EQ(dlg.LV_DataDev->rowCount(), 4);
    EXPECT_EQ(Column(dlg.LV_DataDev, 0), (QStringList{"0_IN1", "0_IN2", "0_Счётчик", "0_Реле"}));
    EXPECT_EQ(Column(dlg.LV_DataDev, 1), (QStringList{"VT_R4", "VT_R4", "VT_I4", "VT_BOOL"}));
    EXPECT_EQ(dlg.LV_DataDev->item(0, 2)->text(), QStringLiteral("1.5"));
    EXPECT_EQ(dlg.LV_DataDev->item(1, 2)->text(), QStringLiteral("2.25"));
    const QString stamp = QString::fromStdString(TimeText(uidlg::SampleStamp()));
    // The sample stamp's time of day must appear in this form, with milliseconds after a colon,
    // and the time column must show exactly this text.
    EXPECT_TRUE(stamp.endsWith(QStringLiteral(" 14:07:09:42"))) << stamp.toStdString();
    EXPECT_EQ(dlg.LV_DataDev->item(0, 3)->text(), stamp);
    EXPECT_EQ(dlg.LV_DataDev->item(0, 4)->text(), QStringLiteral("OPC_QUALITY_GOOD"));
    EXPECT_EQ(dlg.LV_DataDev->item(1, 4)->text(), QStringLiteral("OPC_QUALITY_BAD"));
    // ListPort and ListDevice name the device that filled the list: port 0, device 0 here.
    // Clicking a port node sets ListPort to -1.
    EXPECT_EQ(dlg.ListPort(), 0);
    EXPECT_EQ(dlg.ListDevice(), 0);

    // A port node empties the list.
    ClickItem(dlg.TV_Devices, Port(dlg, 1));
    EXPECT_EQ(dlg.LV_DataDev->rowCount(), 0);
    EXPECT_EQ(dlg.ListPort(), -1);

    ClickItem(dlg.TV_Devices, Dev(dlg, 1, 0));
    EXPECT_EQ(Column(dlg.LV_DataDev, 0), (QStringList{"2_Физ. велич. IN1", "2_Темп.", "2_Статус"}));
    // Row 2 is Вега's third signal, the record set to 42 in SetUp.
    EXPECT_EQ(dlg.LV_DataDev->item(2, 2)->text(), QStringLiteral("42"));
    dlg.hide();
}

TEST_F(LinkDialog, TheListFollowsTheDeviceTreeSelectionByKeyboard) {
    TF_LinkOPCTag dlg(core());
    dlg.GroupIdx = 0;
    dlg.show();
    ClickItem(dlg.TV_Devices, Dev(dlg, 0, 0));
    ASSERT_EQ(dlg.LV_DataDev->rowCount(), 4);

    dlg.TV_Devices->setFocus();
    // Down moves the current item from Сокол to its sibling Кедр, and the list follows without a
    // click.
    QTest::keyClick(dlg.TV_Devices, Qt::Key_Down);
    EXPECT_EQ(dlg.TV_Devices->currentItem(), Dev(dlg, 0, 1));
    EXPECT_EQ(Column(dlg.LV_DataDev, 0), (QStringList{"1_DI 1", "1_DI 2"}));
    EXPECT_EQ(dlg.ListDevice(), 1);

    QTest::keyClick(dlg.TV_Devices, Qt::Key_Down);  // the port COM2
    EXPECT_EQ(dlg.LV_DataDev->rowCount(), 0);

    QTest::keyClick(dlg.TV_Devices, Qt::Key_Down);  // Вега
    EXPECT_EQ(dlg.LV_DataDev->rowCount(), 3);
    EXPECT_EQ(dlg.ListPort(), 1);
    EXPECT_EQ(dlg.ListDevice(), 0);
    dlg.hide();
}

TEST_F(LinkDialog, KeyboardMoveThenLinkBindsTheDeviceNowSelected) {
    // The sound behaviour: a row chosen on Сокол (4 signals), the selection
    // moved by keyboard to Кедр (2 signals): never Кедр's signal 3.
    TF_LinkOPCTag dlg(core());
    dlg.GroupIdx = 1;
    // Row 3 is chosen on Сокол; Down then refills the list with Кедр's two rows and drops the
    // selection. So Return shows a message, and only the later row 1 with Return links a tag.
    EXPECT_TRUE(RunWhile(dlg, [&] {
        ClickItem(dlg.TV_Devices, Dev(dlg, 0, 0));
        ClickRow(dlg.LV_DataDev, 3);
        QTest::keyClick(dlg.TV_Devices, Qt::Key_Down);
        // Nothing selected any more: the operator is told and the dialog stays.
        QTest::keyClick(dlg.TV_Devices, Qt::Key_Return);
        ClickRow(dlg.LV_DataDev, 1);
        QTest::keyClick(dlg.LV_DataDev, Qt::Key_Return);
    }));
    EXPECT_EQ(fx.dialogs.texts(), std::vector<std::string>{"Выберите устройство и его сигнал!"});
    const COPC_Tags_Group &g = *core().Groups()[1];
    ASSERT_EQ(g.vOPC_Tags.size(), 1u);
    // Кедр is device 1 on port 0, and its row 1 is signal 1, named with device number 1.
    EXPECT_EQ(g.vOPC_Tags[0]->Name, "1_DI 2");
    EXPECT_EQ(g.vOPC_Tags[0]->PortIdx, 0);
    EXPECT_EQ(g.vOPC_Tags[0]->DevIdx, 1);
    EXPECT_EQ(g.vOPC_Tags[0]->SigIdx, 1);
}

TEST_F(LinkDialog, CreateAndLinkThreeSignalsMakesThreeTagsInListOrder) {
    TF_LinkOPCTag dlg(core());
    dlg.LinkExisting = false;
    dlg.GroupIdx = 0;  // "Котельная", which has one tag and a group after it
    const bool accepted = RunWhile(dlg, [&] {
        ClickItem(dlg.TV_Devices, Dev(dlg, 0, 0));
        // The rows are clicked in the order 3, 0, 2, yet the tags are made in the order 0, 2, 3:
        // list order, not click order.
        ClickRow(dlg.LV_DataDev, 3);
        ClickRow(dlg.LV_DataDev, 0, Qt::ControlModifier);
        ClickRow(dlg.LV_DataDev, 2, Qt::ControlModifier);
        QTest::mouseClick(dlg.Bt_SetLink, Qt::LeftButton);
    });
    ASSERT_TRUE(accepted);

    const COPC_Tags_Group &g = *core().Groups()[0];
    // The existing tag stays first and the three new ones follow it.
    ASSERT_EQ(g.vOPC_Tags.size(), 4u);
    EXPECT_EQ(g.vOPC_Tags[0]->Name, "Старый");
    const char *names[] = {"0_IN1", "0_Счётчик", "0_Реле"};
    const int sigs[] = {0, 2, 3};
    const VARTYPE types[] = {VT_R4, VT_I4, VT_BOOL};
    for (int i = 0; i < 3; ++i) {
        const COPC_Tag_Obj &t = *g.vOPC_Tags[size_t(i) + 1];
        EXPECT_EQ(t.Name, names[i]);
        EXPECT_EQ(t.GroupName, "Котельная");
        EXPECT_EQ(t.FullName, std::string("Котельная.") + names[i]);
        EXPECT_TRUE(t.Linked);
        EXPECT_EQ(t.PortIdx, 0);
        EXPECT_EQ(t.DevIdx, 0);
        EXPECT_EQ(t.SigIdx, sigs[i]);
        // Each new tag's record takes the type of its source signal.
        EXPECT_EQ(t.Record.value.vt, types[i]);
    }
    // The new nodes are the group node's last children, before the next group.
    EXPECT_EQ(TreeTexts(core().ConfigTreeModel()),
              (std::vector<std::string>{"0:COM порты", "1:COM1", "2:Сокол[1]", "2:Кедр[3]", "1:COM2", "2:Вега[6]",
                                        "0:Переменные", "1:Котельная", "2:Старый", "2:0_IN1", "2:0_Счётчик", "2:0_Реле",
                                        "1:Насосы"}));
    EXPECT_TRUE(core().Changed());
    // Only the dialog's group gets tags; the other group stays empty.
    EXPECT_TRUE(core().Groups()[1]->vOPC_Tags.empty());
    EXPECT_TRUE(fx.dialogs.texts().empty());
}

TEST_F(LinkDialog, SelectAllAndInvertFromThePopup) {
    TF_LinkOPCTag dlg(core());
    dlg.GroupIdx = 1;
    dlg.show();
    ClickItem(dlg.TV_Devices, Dev(dlg, 0, 0));
    ClickRow(dlg.LV_DataDev, 1);
    // Inverting the single row 1 of four selects 0, 2 and 3; selecting all then gives all four
    // rows.
    dlg.N_InvertSelected->trigger();
    EXPECT_EQ(SelectedRows(dlg.LV_DataDev), (std::vector<int>{0, 2, 3}));
    dlg.N_SelAllSigs->trigger();
    EXPECT_EQ(SelectedRows(dlg.LV_DataDev), (std::vector<int>{0, 1, 2, 3}));
    // The menu holds two actions with a separator between them.
    ASSERT_EQ(dlg.PopupMenu1->actions().size(), 3);
    EXPECT_EQ(dlg.PopupMenu1->actions()[0]->text(), QStringLiteral("Выделить все сигналы"));
    EXPECT_TRUE(dlg.PopupMenu1->actions()[1]->isSeparator());
    EXPECT_EQ(dlg.PopupMenu1->actions()[2]->text(), QStringLiteral("Инвертировать выделение"));
    dlg.hide();
}

TEST_F(LinkDialog, LinkOneRenamesAndLinksTheSelectedTag) {
    TF_LinkOPCTag dlg(core());
    dlg.LinkExisting = true;
    dlg.GroupIdx = 0;
    dlg.TagIdx = 0;  // "Старый"
    const bool accepted = RunWhile(dlg, [&] {
        ClickItem(dlg.TV_Devices, Dev(dlg, 1, 0));
        ClickRow(dlg.LV_DataDev, 1);
        // Enter on the list accepts just as the button does.
        QTest::keyClick(dlg.LV_DataDev, Qt::Key_Enter);
    });
    ASSERT_TRUE(accepted);
    const COPC_Tags_Group &g = *core().Groups()[0];
    ASSERT_EQ(g.vOPC_Tags.size(), 1u);
    const COPC_Tag_Obj &t = *g.vOPC_Tags[0];
    // Linking renames the tag after its source signal, and the full name and the tree node's text
    // follow the new name.
    EXPECT_EQ(t.Name, "2_Темп.");
    EXPECT_EQ(t.FullName, "Котельная.2_Темп.");
    EXPECT_TRUE(t.Linked);
    EXPECT_EQ(t.PortIdx, 1);
    EXPECT_EQ(t.DevIdx, 0);
    EXPECT_EQ(t.SigIdx, 1);
    EXPECT_EQ(t.Record.value.vt, VT_R4);
    // The tag's node keeps its place under the group; only its text changes.
    EXPECT_EQ(TreeTexts(core().ConfigTreeModel()),
              (std::vector<std::string>{"0:COM порты", "1:COM1", "2:Сокол[1]", "2:Кедр[3]", "1:COM2", "2:Вега[6]",
                                        "0:Переменные", "1:Котельная", "2:2_Темп.", "1:Насосы"}));
    EXPECT_TRUE(core().Changed());
}

TEST_F(LinkDialog, DoubleClickOnALineLinks) {
    TF_LinkOPCTag dlg(core());
    dlg.LinkExisting = true;
    dlg.GroupIdx = 0;
    dlg.TagIdx = 0;
    EXPECT_TRUE(RunWhile(dlg, [&] {
        ClickItem(dlg.TV_Devices, Dev(dlg, 0, 1));
        // A double click: press and release, then the double-click event.
        ClickRow(dlg.LV_DataDev, 0);
        QTest::mouseDClick(dlg.LV_DataDev->viewport(), Qt::LeftButton, {}, RowPoint(dlg.LV_DataDev, 0));
    }));
    // Кедр's row 0 is its signal "1_DI 1", so the tag now bears that name.
    EXPECT_EQ(core().Groups()[0]->vOPC_Tags[0]->Name, "1_DI 1");
}

TEST_F(LinkDialog, EscapeAcceptsNothing) {
    const std::vector<std::string> before = TreeTexts(core().ConfigTreeModel());
    TF_LinkOPCTag dlg(core());
    dlg.GroupIdx = 0;
    EXPECT_FALSE(RunWhile(dlg, [&] {
        ClickItem(dlg.TV_Devices, Dev(dlg, 0, 0));
        ClickRow(dlg.LV_DataDev, 0);
        ClickRow(dlg.LV_DataDev, 1, Qt::ControlModifier);
        // Escape from the list in create mode and then from the tree in link mode: both reject.
        QTest::keyClick(dlg.LV_DataDev, Qt::Key_Escape);
    }));
    dlg.LinkExisting = true;
    dlg.TagIdx = 0;
    EXPECT_FALSE(RunWhile(dlg, [&] {
        ClickItem(dlg.TV_Devices, Dev(dlg, 0, 0));
        ClickRow(dlg.LV_DataDev, 0);
        QTest::keyClick(dlg.TV_Devices, Qt::Key_Escape);
    }));
    // Neither rejected run changes the tree, the tag or the changed flag, and neither shows a
    // message.
    EXPECT_EQ(TreeTexts(core().ConfigTreeModel()), before);
    ASSERT_EQ(core().Groups()[0]->vOPC_Tags.size(), 1u);
    EXPECT_EQ(core().Groups()[0]->vOPC_Tags[0]->Name, "Старый");
    EXPECT_FALSE(core().Groups()[0]->vOPC_Tags[0]->Linked);
    EXPECT_FALSE(core().Changed());
    EXPECT_TRUE(fx.dialogs.texts().empty());
}

TEST_F(LinkDialog, MessagesLeaveTheDialogOpenAndNothingChanged) {
    TF_LinkOPCTag dlg(core());
    dlg.GroupIdx = 0;
    bool openAfterFirst = false, openAfterSecond = false;
    // No line selected.
    EXPECT_FALSE(RunWhile(dlg, [&] {
        // Clicking with no row chosen shows the signal message and leaves the dialog running.
        QTest::mouseClick(dlg.Bt_SetLink, Qt::LeftButton);
        openAfterFirst = dlg.isVisible();
        // A port selected: the list is empty, so again no line.
        ClickItem(dlg.TV_Devices, Port(dlg, 0));
        // A port node leaves the list empty, so the same message comes a second time.
        QTest::mouseClick(dlg.Bt_SetLink, Qt::LeftButton);
        ClickItem(dlg.TV_Devices, Dev(dlg, 0, 0));
        ClickRow(dlg.LV_DataDev, 2);
        QTest::keyClick(dlg.LV_DataDev, Qt::Key_Escape);
    }));
    EXPECT_TRUE(openAfterFirst);
    // Reopened: the tree is rebuilt and selects nothing, the list is as it was left.
    EXPECT_FALSE(RunWhile(dlg, [&] {
        // Reopening rebuilds the tree but leaves the list with Сокол's four rows from the last
        // run.
        EXPECT_EQ(dlg.LV_DataDev->rowCount(), 4);
        EXPECT_TRUE(dlg.TV_Devices->selectedItems().isEmpty());
        EXPECT_TRUE(Port(dlg, 0)->isExpanded());
        ClickRow(dlg.LV_DataDev, 1);
        // A row is chosen but no tree item is selected, so the dialog asks for a device: the third
        // message.
        QTest::mouseClick(dlg.Bt_SetLink, Qt::LeftButton);
        openAfterSecond = dlg.isVisible();
        QTest::keyClick(dlg.Bt_SetLink, Qt::Key_Escape);
    }));
    EXPECT_TRUE(openAfterSecond);
    // The messages are recorded in the order shown, across both runs.
    EXPECT_EQ(fx.dialogs.texts(),
              (std::vector<std::string>{"Выберите устройство и его сигнал!", "Выберите устройство и его сигнал!",
                                        "Выберите устройство!"}));
    EXPECT_EQ(core().Groups()[0]->vOPC_Tags.size(), 1u);
    EXPECT_FALSE(core().Changed());
}

TEST_F(LinkDialog, ATargetThatDoesNotExistShowsNothing) {
    TF_LinkOPCTag dlg(core());
    // Only two groups exist, so group 5 makes Run return false without showing the dialog.
    dlg.GroupIdx = 5;
    EXPECT_FALSE(dlg.Run());
    dlg.GroupIdx = 0;
    dlg.LinkExisting = true;
    dlg.TagIdx = 1;  // the group has one tag
    EXPECT_FALSE(dlg.Run());
    EXPECT_FALSE(dlg.isVisible());
}

TEST_F(LinkDialog, AValueWithoutTextAsksAndTheListIsFilledAllTheSame) {
    // A VT_ERROR value has no text: its cell stays empty and a question is asked, yet the rows
    // after it are still filled.
    fx.SetRecord(0, 0, 2, uidlg::Var(VT_ERROR, 0), true, uidlg::SampleStamp());
    core().LiveMode = true;
    TF_LinkOPCTag dlg(core());
    dlg.GroupIdx = 0;
    dlg.show();
    ClickItem(dlg.TV_Devices, Dev(dlg, 0, 0));
    ASSERT_EQ(dlg.LV_DataDev->rowCount(), 4);
    EXPECT_EQ(dlg.LV_DataDev->item(2, 2)->text(), QString());
    EXPECT_EQ(dlg.LV_DataDev->item(3, 0)->text(), QStringLiteral("0_Реле"));
    const auto entries = fx.dialogs.entries();
    ASSERT_EQ(entries.size(), 1u);
    // The one recorded entry is a question rather than a plain message.
    EXPECT_TRUE(entries[0].question);
    dlg.hide();
}

}  // namespace
