// The CSV commands of the configuration menu, run through the window: the
// file dialog answered with a file, the table written, read into another
// window's configuration and shown in its tree, and a bad table refused with
// its rows named and the tree as it was.
#include <gtest/gtest.h>

#include <QAction>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QTemporaryDir>

#include <string>

#include "window_fixture.h"

using namespace uitest;

namespace {

// Runs the configuration menu's item text, answering its file dialog with file.
void RunWithFile(WindowFixture &f, const char *text, const QString &file) {
    QAction *item = nullptr;
    for (QAction *a : f.form->NUpNode_Cfg->actions())
        if (a->text() == QString::fromUtf8(text)) item = a;
    ASSERT_NE(item, nullptr) << text;
    WithModal([&] { item->trigger(); },
              [&](QWidget *w) {
                  auto *dlg = qobject_cast<QFileDialog *>(w);
                  ASSERT_NE(dlg, nullptr);
                  // The whole path typed into the file name box, as an operator
                  // may: selectFile() depends on the folder's model having been
                  // read, which happens later.
                  auto *name = dlg->findChild<QLineEdit *>("fileNameEdit");
                  ASSERT_NE(name, nullptr);
                  name->setText(file);
                  static_cast<QDialog *>(dlg)->accept();  // QFileDialog's own, which checks the file
              });
}

void AddPorts(WindowFixture &f) {
    f.AddPort(1, {{"A[1]", 1, 2}, {"B[2]", 2, 2}});
    f.AddPort(2, {{"V[6]", 6, 2}});
}

TEST(TagCsvMenu, TagsExportedFromOneWindowAreImportedIntoAnotherAndShownInItsTree) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath("теги.csv");
    {
        WindowFixture f;
        AddPorts(f);
        COPC_Tags_Group &g = f.AddGroup("Котельная");
        f.AddLinkedTag(g, 0, 1, 0).SetName("Давление, \"P1\"");
        f.AddUnlinkedTag(g, "Резерв");
        f.AddLinkedTag(f.AddGroup("Насосная"), 1, 0, 1);
        f.ShowConfiguration();
        RunWithFile(f, "Экспорт тэгов в CSV", file);
        EXPECT_EQ(f.dialogs.texts(), std::vector<std::string>{"Экспортировано тегов: 3\nв файл " + file.toStdString()});
    }
    WindowFixture f;
    AddPorts(f);
    f.ShowConfiguration();
    RunWithFile(f, "Импорт тэгов из CSV", file);
    ASSERT_EQ(f.dialogs.entries().size(), 1u);
    EXPECT_EQ(f.dialogs.entries()[0].kind, MsgKind::Information);
    EXPECT_EQ(f.dialogs.texts()[0].rfind("Файл " + file.toStdString() + "\n\nИмпортировано тегов: 3 ", 0), 0u)
        << f.dialogs.texts()[0];
    EXPECT_EQ(Dump(f.WidgetTree()), "COM порты\n  COM1\n    A[1]\n    B[2]\n  COM2\n    V[6]\n"
                                    "Переменные\n  Котельная\n    Давление, \"P1\"\n    Резерв\n"
                                    "  Насосная\n    V[6]_S1\n");
    EXPECT_TRUE(f.core->Changed());
}

TEST(TagCsvMenu, ABadTableIsRefusedWithItsRowsAndTheTreeStaysAsItWas) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath("bad.csv");
    QFile out(file);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write("Группа,Тег,Порт,Адрес,Сигнал\nG,t,COM1,1,A[1]_S0\nG,u,COM5,1,A[1]_S0\n");
    out.close();
    WindowFixture f;
    AddPorts(f);
    f.ShowConfiguration();
    const std::string before = Dump(f.WidgetTree());
    RunWithFile(f, "Импорт тэгов из CSV", file);
    ASSERT_EQ(f.dialogs.entries().size(), 1u);
    EXPECT_EQ(f.dialogs.entries()[0].kind, MsgKind::Error);
    EXPECT_NE(f.dialogs.texts()[0].find("строка 3: в конфигурации нет порта COM5\n"), std::string::npos)
        << f.dialogs.texts()[0];
    EXPECT_EQ(Dump(f.WidgetTree()), before);
    EXPECT_TRUE(f.core->Groups().empty());
}

}  // namespace
