// Renders the main window in configuration mode with a small configuration,
// and a port's notice with a short text and with the longer one that
// replaces it, and the configuration menu open, to a folder (default /tmp/ui-shots) for a look at them.
#include <QApplication>
#include <QDir>
#include <QMenu>
#include <QMessageBox>
#include <QTreeWidget>

#include "Box_dialogs.h"
#include "window_fixture.h"

int main(int argc, char **argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QString dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("/tmp/ui-shots");
    QDir().mkpath(dir);
    uitest::WindowFixture f;
    f.AddPort(1, {{"Сокол[1]", 1, 4}, {"Орлан[2]", 2, 4}});
    f.AddPort(2, {{"Вега[6]", 6, 4}});
    auto &g = f.AddGroup("Котельная");
    f.AddLinkedTag(g, 0, 0, 0);
    f.AddLinkedTag(g, 0, 1, 2);
    f.AddUnlinkedTag(g, "Резерв");
    auto &h = f.AddGroup("Насосная");
    f.AddLinkedTag(h, 1, 0, 1);
    f.ShowConfiguration();
    f.form->resize(900, 600);
    uitest::Settle();
    f.form->grab().save(dir + "/main-config.png");
    f.Select("Котельная");
    uitest::Settle();
    f.form->grab().save(dir + "/main-config-group.png");
    f.Select("Сокол[1]");
    uitest::Settle();
    f.form->grab().save(dir + "/main-config-device.png");
    f.Select("Резерв");
    uitest::Settle();
    f.form->grab().save(dir + "/main-config-tag.png");
    // The configuration menu, open.
    f.form->NUpNode_Cfg->popup(f.form->mapToGlobal(QPoint(0, 0)));
    uitest::Settle();
    f.form->NUpNode_Cfg->grab().save(dir + "/menu-config.png");
    f.form->NUpNode_Cfg->hide();

    BoxDialogs boxes;
    boxes.notice("COM2", "COM2: линия не отвечает.");
    uitest::Settle();
    if (QMessageBox *box = boxes.NoticeBox("COM2")) box->grab().save(dir + "/notice.png");
    boxes.notice("COM2", "COM2: линия не отвечает 2 мин.\n"
                         "Устройства Вега[6], Сокол[1] демотированы: опрос раз в 10 с.\n"
                         "Опрос остальных портов продолжается.");
    uitest::Settle();
    if (QMessageBox *box = boxes.NoticeBox("COM2")) box->grab().save(dir + "/notice-replaced.png");
    return 0;
}
