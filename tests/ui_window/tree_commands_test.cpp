// The configuration tree's popup and commands on a configuration built by
// hand: what each node offers, how the objects and the tree model change
// together, and that tags keep their signals when ports or devices in front
// of theirs go.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QTest>
#include <QTreeWidget>

#include "window_fixture.h"

namespace {

using namespace uitest;

// COM1: A[1], B[2], C[3]; COM2: D[4]; group G: tag on B's signal 1, tag on
// D's signal 0, an unlinked tag.
void Standard(WindowFixture &f) {
    f.AddPort(1, {{"A[1]", 1, 2}, {"B[2]", 2, 2}, {"C[3]", 3, 2}});
    f.AddPort(2, {{"D[4]", 4, 3}});
    auto &g = f.AddGroup("G");
    f.AddLinkedTag(g, 0, 1, 1);
    f.AddLinkedTag(g, 1, 0, 0);
    f.AddUnlinkedTag(g, "free");
    f.ShowConfiguration();
}

TEST(TreePopup, OffersTheItemsOfEachNodeKindAndNothingInViewMode) {
    WindowFixture f;
    Standard(f);
    const QStringList tagItems{"Установить источник", "Отсоединить", "Переименовать", "Удалить"};
    const struct {
        std::string node;
        QStringList items;
    } cases[] = {
        {"COM порты", {"Добавить СОМ порт"}},
        {"Переменные", {"Добавить группу"}},
        {"COM1", {"Изменить параметры порта", "Добавить устройство", "Удалить порт"}},
        {"COM2", {"Изменить параметры порта", "Добавить устройство", "Удалить порт"}},
        {"B[2]", {"Переименовать", "Настроить", "Удалить"}},
        {"G", {"Добавить тэг", "Добавить и привязать тэги", "Удалить группу", "Переименовать"}},
        {"free", tagItems},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.node);
        f.Select(c.node);
        EXPECT_EQ(f.Popup(), c.items);
    }
    EXPECT_TRUE(f.dialogs.texts().empty());

    // View mode: the same node that offered items offers none, with the reason.
    f.core->LiveMode = true;
    EXPECT_TRUE(f.Popup().isEmpty());
    EXPECT_EQ(f.dialogs.texts(), std::vector<std::string>{
                                     "Изменение конфигурации возможно только после перехода в режим \"Конфигурация\""});
    // And every command refuses on its own too.
    f.dialogs.clear();
    const ConfigTree before = f.core->ConfigTreeModel();
    f.Select("G");
    f.form->Menu_AddTegClick();
    f.form->Menu_DelGroupClick();
    f.Select("COM1");
    f.form->Menu_DelPortClick();
    EXPECT_EQ(Dump(f.core->ConfigTreeModel()), Dump(before));
    EXPECT_EQ(f.dialogs.texts().size(), 3u);
    f.core->LiveMode = false;
}

TEST(TreePopup, NothingSelectedOffersNothing) {
    WindowFixture f;
    f.form->TVBoardList->setCurrentItem(nullptr);
    EXPECT_TRUE(f.Popup().isEmpty());
}

TEST(TreeCommands, GroupsAndTagsKeepObjectsModelAndControlAligned) {
    WindowFixture f;
    f.Select("Переменные");
    f.form->Menu_AddGroupClick();
    f.form->Menu_AddGroupClick();
    ASSERT_EQ(f.core->Groups().size(), 2u);
    EXPECT_TRUE(f.core->Changed());

    // A tag in the second group: the node says "Новый тэг ", the tag keeps
    // its default name, and it is red (unlinked).
    f.Select(3);
    ASSERT_EQ(f.core->ConfigTreeModel()[3].text, "Новая группа");
    f.form->Menu_AddTegClick();
    f.form->Menu_AddTegClick();
    const auto &tags = f.core->Groups()[1]->vOPC_Tags;
    ASSERT_EQ(tags.size(), 2u);
    EXPECT_EQ(tags[0]->FullName, "Новая группа.Имя неопределено");
    EXPECT_EQ(Dump(f.core->ConfigTreeModel()),
              "COM порты\nПеременные\n  Новая группа\n  Новая группа\n    Новый тэг \n    Новый тэг \n");
    EXPECT_EQ(Dump(f.WidgetTree()), Dump(f.core->ConfigTreeModel()));
    EXPECT_EQ(f.form->ItemAt(4)->foreground(0).color(), QColor(255, 0, 0));

    // Deleting the first group: the second one's node stays expanded and
    // the control still matches the model position for position.
    EXPECT_TRUE(f.form->ItemAt(3)->isExpanded());
    f.Select(2);
    f.form->Menu_DelGroupClick();
    ASSERT_EQ(f.core->Groups().size(), 1u);
    EXPECT_EQ(Dump(f.WidgetTree()), Dump(f.core->ConfigTreeModel()));
    EXPECT_TRUE(f.form->ItemAt(2)->isExpanded());
    EXPECT_EQ(f.form->SelectedPosition(), 1);  // the parent of the removed node

    // Deleting the second tag removes that one.
    tags[1]->SetName("second");
    f.Select(4);
    f.form->Menu_DelTegClick();
    ASSERT_EQ(f.core->Groups()[0]->vOPC_Tags.size(), 1u);
    EXPECT_EQ(f.core->Groups()[0]->vOPC_Tags[0]->Name, "Имя неопределено");
    EXPECT_EQ(Dump(f.WidgetTree()), Dump(f.core->ConfigTreeModel()));
}

TEST(TreeCommands, DetachTurnsATagRedUnderTheDetachedName) {
    WindowFixture f;
    Standard(f);
    const std::string name = f.core->Groups()[0]->vOPC_Tags[0]->Name;
    EXPECT_EQ(f.Item(name)->foreground(0).color(), QColor(0, 128, 0));
    EXPECT_EQ(TagNodeColour(true, true), QColor(255, 255, 255));
    f.Select(name);
    f.core->SetChanged(false);
    f.form->Menu_UnLinkTagClick();
    const COPC_Tag_Obj &t = *f.core->Groups()[0]->vOPC_Tags[0];
    EXPECT_FALSE(t.Linked);
    EXPECT_EQ(t.PortIdx, -1);
    EXPECT_EQ(t.DevIdx, -1);
    EXPECT_EQ(t.SigIdx, -1);
    EXPECT_EQ(t.FullName, "G.Отсоединённый тег");
    EXPECT_TRUE(f.core->Changed());
    QTreeWidgetItem *item = f.Item("Отсоединённый тег");
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->foreground(0).color(), QColor(255, 0, 0));
}

// Linked tags in the way: the operator is asked, Cancel the default; Yes
// removes the port or device and leaves its tags, by their names, without a
// source, and a group goes with its linked tags.
TEST(TreeCommands, RemovingWhatLinkedTagsStandOnAsksFirstWithCancel) {
    WindowFixture f;
    Standard(f);
    const auto &tags = f.core->Groups()[0]->vOPC_Tags;
    const std::string onB = tags[0]->Name;
    f.core->SetChanged(false);
    f.Select("COM1");
    f.dialogs.scriptAnswer(Answer::Cancel);
    f.form->Menu_DelPortClick();
    auto asked = f.dialogs.entries();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].text, "К устройствам удаляемого порта подключены теги.\nУстройства:\nB[2]\nТеги:\nG.B[2]_S1\n\n"
                             "Удалить порт с его устройствами?\nЭти теги останутся в своих группах без источника.");
    EXPECT_EQ(asked[0].choice, Choice::YesCancel);
    EXPECT_EQ(asked[0].safe, Answer::Cancel);
    EXPECT_EQ(f.core->Ports().size(), 2u);
    EXPECT_FALSE(f.core->Changed());

    // A device the same way, and Yes.
    f.dialogs.clear();
    f.Select("B[2]");
    f.dialogs.scriptAnswer(Answer::Yes);
    f.form->Menu_DelDevClick();
    ASSERT_EQ(f.dialogs.entries().size(), 1u);
    EXPECT_EQ(f.dialogs.entries()[0].safe, Answer::Cancel);
    EXPECT_EQ(f.core->Ports()[0]->vCDivObj.size(), 2u);
    EXPECT_FALSE(tags[0]->Linked);
    EXPECT_EQ(tags[0]->Name, onB);
    EXPECT_EQ(f.Item(onB)->foreground(0).color(), QColor(255, 0, 0));
    EXPECT_EQ(Dump(f.WidgetTree()), Dump(f.core->ConfigTreeModel()));

    // The group still holds the tag on D: asked, and Cancel keeps it.
    f.dialogs.clear();
    f.Select("G");
    f.dialogs.scriptAnswer(Answer::Cancel);
    f.form->Menu_DelGroupClick();
    ASSERT_EQ(f.dialogs.entries().size(), 1u);
    EXPECT_EQ(f.core->Groups().size(), 1u);
}

// Which object and signal a tag names, resolved through its positions.
std::string SignalOf(const CAppCore &core, const COPC_Tag_Obj &t) {
    if (t.PortIdx < 0 || static_cast<size_t>(t.PortIdx) >= core.Ports().size()) return "<no port>";
    const auto &devs = core.Ports()[static_cast<size_t>(t.PortIdx)]->vCDivObj;
    if (t.DevIdx < 0 || static_cast<size_t>(t.DevIdx) >= devs.size()) return "<no device>";
    return devs[static_cast<size_t>(t.DevIdx)]->pSigInfo[static_cast<size_t>(t.SigIdx)].TagName;
}

TEST(TreeCommands, DeletingInFrontOfALinkedDeviceOrPortKeepsEveryTagOnItsSignal) {
    WindowFixture f;
    Standard(f);
    const auto &tags = f.core->Groups()[0]->vOPC_Tags;
    ASSERT_EQ(SignalOf(*f.core, *tags[0]), "B[2]_S1");
    ASSERT_EQ(SignalOf(*f.core, *tags[1]), "D[4]_S0");

    // A, in front of B on COM1.
    f.Select("A[1]");
    f.form->Menu_DelDevClick();
    EXPECT_TRUE(f.dialogs.texts().empty());
    EXPECT_EQ(f.core->Ports()[0]->vCDivObj.size(), 2u);
    EXPECT_EQ(tags[0]->DevIdx, 0);
    EXPECT_EQ(SignalOf(*f.core, *tags[0]), "B[2]_S1");
    EXPECT_EQ(SignalOf(*f.core, *tags[1]), "D[4]_S0");  // another port: untouched
    EXPECT_EQ(Dump(f.WidgetTree()), Dump(f.core->ConfigTreeModel()));

    // A whole port in front of D's: first free COM1 of its linked tag.
    f.Select(tags[0]->Name);
    f.form->Menu_UnLinkTagClick();
    f.Select("COM1");
    f.form->Menu_DelPortClick();
    EXPECT_TRUE(f.dialogs.texts().empty());
    ASSERT_EQ(f.core->Ports().size(), 1u);
    EXPECT_EQ(tags[1]->PortIdx, 0);
    EXPECT_EQ(SignalOf(*f.core, *tags[1]), "D[4]_S0");
    EXPECT_EQ(Dump(f.core->ConfigTreeModel()), "COM порты\n  COM2\n    D[4]\nПеременные\n  G\n    Отсоединённый тег\n"
                                               "    D[4]_S0\n    free\n");
    EXPECT_EQ(Dump(f.WidgetTree()), Dump(f.core->ConfigTreeModel()));
}

TEST(TreeCommands, ParentLookUpWorksBehindAThousandSiblings) {
    WindowFixture f;
    auto &g = f.AddGroup("G");
    for (int i = 0; i < 1005; ++i) f.AddUnlinkedTag(g, "t" + std::to_string(i));
    f.ShowConfiguration();
    f.Select("t1003");
    f.form->Menu_DelTegClick();
    EXPECT_TRUE(f.dialogs.entries().empty());  // no question of any kind
    ASSERT_EQ(g.vOPC_Tags.size(), 1004u);
    EXPECT_EQ(g.vOPC_Tags[1002]->Name, "t1002");
    EXPECT_EQ(g.vOPC_Tags[1003]->Name, "t1004");
    EXPECT_EQ(g.vOPC_Tags[0]->Name, "t0");
    EXPECT_EQ(f.PositionOf("t1003"), -1);
}

// The desktop's keys on the tree: Delete removes the selected node as its
// popup item does (with its question when linked tags are in the way), F2
// opens the rename editor.
TEST(TreeKeys, DeleteRemovesAndF2Renames) {
    WindowFixture f;
    Standard(f);
    f.form->show();
    f.Select("free");
    f.form->TVBoardList->setFocus();
    QTest::keyClick(f.form->TVBoardList, Qt::Key_Delete);
    EXPECT_EQ(f.core->Groups()[0]->vOPC_Tags.size(), 2u);
    EXPECT_EQ(f.PositionOf("free"), -1);

    // A device with a linked tag: the question comes, No keeps it.
    f.dialogs.scriptAnswer(Answer::Cancel);
    f.Select("B[2]");
    QTest::keyClick(f.form->TVBoardList, Qt::Key_Delete);
    EXPECT_EQ(f.core->Ports()[0]->vCDivObj.size(), 3u);
    EXPECT_EQ(f.dialogs.entries().size(), 1u);

    f.Select("G");
    QTest::keyClick(f.form->TVBoardList, Qt::Key_F2);
    EXPECT_NE(f.form->TVBoardList->findChild<QLineEdit *>("TVBoardListEditor"), nullptr);
}

}  // namespace
