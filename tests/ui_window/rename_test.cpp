// In-place renaming: what the accepted text does to each kind of node, the
// device name's normalisation to its real address, and the bracket filter
// that only device nodes apply.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QTest>
#include <QTreeWidget>

#include "window_fixture.h"

namespace {

using namespace uitest;

// COM1 with the device "Kedr[12]" (address 12); group G with a tag on its
// signal 0 and the tag "plain".
void Build(WindowFixture &f) {
    f.AddPort(1, {{"Kedr[12]", 12, 2}});
    auto &g = f.AddGroup("G");
    f.AddLinkedTag(g, 0, 0, 0);
    f.AddUnlinkedTag(g, "plain");
    f.ShowConfiguration();
}

// Starts the rename on the selected node; the open editor.
QLineEdit *StartRename(WindowFixture &f) {
    f.form->Menu_EditTextClick();
    auto *editor = f.form->TVBoardList->findChild<QLineEdit *>("TVBoardListEditor");
    EXPECT_NE(editor, nullptr);
    return editor;
}

void Accept(QLineEdit *editor) {
    QTest::keyClick(editor, Qt::Key_Return);
    Settle();
}

TEST(Rename, AcceptedTextChangesTheNodeAndItsObject) {
    const struct {
        const char *what;
        std::string node;
        std::string typed;
        std::string shown;
    } cases[] = {
        {"device keeps its real address", "Kedr[12]", "Pump", "Pump[12]"},
        {"device with an unclosed bracket part", "Kedr[12]", "Pump[34", "Pump[12]"},
        {"device with a stale address", "Kedr[12]", "Pump[99]", "Pump[12]"},
        {"device name starting with a bracket", "Kedr[12]", "[34", "[34[12]"},
        {"tag takes the text as it is", "plain", "T[1]", "T[1]"},
        {"group takes the text as it is", "G", "Group [A]", "Group [A]"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        WindowFixture f;
        Build(f);
        f.Select(c.node);
        f.core->SetChanged(false);
        QLineEdit *editor = StartRename(f);
        ASSERT_NE(editor, nullptr);
        EXPECT_TRUE(f.core->Changed());                    // set as soon as the rename starts
        editor->setText(QString::fromStdString(c.typed));  // pasted: no key filter
        Accept(editor);
        const int pos = f.PositionOf(c.shown);
        ASSERT_GE(pos, 0) << Dump(f.core->ConfigTreeModel());
        EXPECT_EQ(Dump(f.WidgetTree()), Dump(f.core->ConfigTreeModel()));
        // The control is read-only again.
        EXPECT_FALSE(f.form->ItemAt(pos)->flags() & Qt::ItemIsEditable);
        const NodeRef ref = NodeAt(f.core->ConfigTreeModel(), pos);
        if (ref.kind == NodeKind::Device) {
            EXPECT_EQ(f.core->Ports()[0]->vCDivObj[0]->Name, c.shown);
        } else if (ref.kind == NodeKind::Tag) {
            EXPECT_EQ(f.core->Groups()[0]->vOPC_Tags[1]->FullName, "G." + c.shown);
            EXPECT_EQ(f.core->Groups()[0]->vOPC_Tags[0]->FullName, "G.Kedr[12]_S0");  // only its own
        } else {
            EXPECT_EQ(f.core->Groups()[0]->Name, c.shown);
            EXPECT_EQ(f.core->Groups()[0]->vOPC_Tags[0]->FullName, c.shown + ".Kedr[12]_S0");
            EXPECT_EQ(f.core->Groups()[0]->vOPC_Tags[1]->FullName, c.shown + ".plain");
        }
    }
}

TEST(Rename, BracketsTypedAreDroppedOnDeviceNodesOnly) {
    const struct {
        std::string node;
        std::string shown;
    } cases[] = {
        {"Kedr[12]", "ab1c[12]"},
        {"plain", "a[b1]c"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.node);
        WindowFixture f;
        Build(f);
        f.Select(c.node);
        QLineEdit *editor = StartRename(f);
        ASSERT_NE(editor, nullptr);
        editor->clear();
        QTest::keyClicks(editor, "a[b1]c");
        Accept(editor);
        EXPECT_GE(f.PositionOf(c.shown), 0) << Dump(f.core->ConfigTreeModel());
    }
}

TEST(Rename, CancelledEditChangesNothing) {
    WindowFixture f;
    Build(f);
    f.Select("plain");
    QLineEdit *editor = StartRename(f);
    ASSERT_NE(editor, nullptr);
    editor->setText("other");
    QTest::keyClick(editor, Qt::Key_Escape);
    Settle();
    EXPECT_EQ(f.core->Groups()[0]->vOPC_Tags[1]->Name, "plain");
    const int pos = f.PositionOf("plain");
    ASSERT_GE(pos, 0);
    EXPECT_FALSE(f.form->ItemAt(pos)->flags() & Qt::ItemIsEditable);
}

}  // namespace
