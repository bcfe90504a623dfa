// Renders each dialog to a PNG for a look at it: ui_dialog_shots [folder]
// (default /tmp/ui-shots). Runs offscreen unless QT_QPA_PLATFORM says
// otherwise; the linking dialog works on a core with fabricated devices, the
// device dialog on the build's plug-ins, the port dialog on two temporary
// pseudo-terminals linked as COM3 and COM5 in the program's ports folder.
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QMenu>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <pty.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "Cdllsparam.h"
#include "Faboutprog.h"
#include "Faddingdev.h"
#include "Flinkopctag.h"
#include "Pc_portoptions.h"
#include "com_map.h"
#include "dialog_fixture.h"
#include "filetime.h"

namespace {

// Set from argv at the start of main, before any Save.
QString outDir;

void Settle() {
    // Several passes let queued layout, show and paint events finish before a widget is grabbed.
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
}

void Save(QWidget *w, const char *name) {
    Settle();
    const QString path = outDir + "/" + QString::fromLatin1(name);
    // Each written path goes to stdout and each failure to stderr; a failed save does not stop the
    // remaining shots.
    if (w->grab().save(path))
        std::printf("%s\n", qPrintable(path));
    else
        std::fprintf(stderr, "could not write %s\n", qPrintable(path));
}

void ClickRow(QTableWidget *list, int row, Qt::KeyboardModifiers mods = {}) {
    QTest::mouseClick(list->viewport(), Qt::LeftButton, mods, list->visualRect(list->model()->index(row, 0)).center());
}

}  // namespace

int main(int argc, char **argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    outDir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("/tmp/ui-shots");
    QDir().mkpath(outDir);

    // ---- the port settings dialog ----
    {
        const std::string dir = serial::PortsDir();
        // Records whether this run created the ports folder, so that only a folder made here is
        // removed at the end.
        const bool made = mkdir(dir.c_str(), 0755) == 0;
        std::vector<int> fds;
        std::vector<std::string> links;
        for (int n : {3, 5}) {
            int m = -1, s = -1;
            char name[256] = {};
            // If openpty fails, that port is skipped, and the dialog is shot with whatever ports
            // were made.
            if (openpty(&m, &s, name, nullptr, nullptr) != 0) continue;
            fds.insert(fds.end(), {m, s});
            const std::string l = dir + "/COM" + std::to_string(n);
            // Any old link of the same name is removed first, since symlink fails when the path
            // already exists.
            unlink(l.c_str());
            if (symlink(name, l.c_str()) == 0) links.push_back(l);
        }
        TfPC_port_options dlg;
        // Preset so the shot shows COM5 and 19200 chosen rather than the defaults.
        dlg.COM_Num = 5;
        dlg.Speed = 19200;
        dlg.show();
        Save(&dlg, "port_settings.png");
        // The open list is a window of its own, so it is grabbed through the view's window and not
        // through the dialog.
        dlg.CBPort->showPopup();
        Settle();
        Save(dlg.CBPort->view()->window(), "port_settings_port_list.png");
        dlg.CBPort->hidePopup();
        dlg.hide();
        // A port whose devices are never demoted: the field says so in words.
        dlg.DemoteAfter = 0;
        dlg.show();
        Save(&dlg, "port_settings_never_demoted.png");
        dlg.hide();
        // Links first, then descriptors, then the folder: rmdir only removes an empty folder.
        for (const std::string &l : links) unlink(l.c_str());
        for (int fd : fds) close(fd);
        if (made) rmdir(dir.c_str());
    }

    // ---- the device selection dialog ----
    {
        CDLLsParam registry(MARLIN_PLUGS_DIR);
        TF_AddingDev dlg(registry);
        dlg.show();
        dlg.LV_AddingDev->selectRow(1);
        Save(&dlg, "device_selection.png");
        dlg.hide();

        // The plug-in's own window, "Настроить": modal, shot once it is up.
        const DriverBinding &b = registry.vDLLs.front().Binding;
        sCOM_Link_dll link{};
        link.ModAddr = 1;
        link.COMNum = 3;
        const uint32_t device = b.fnNewDevice(&link);
        // fnShowConfigWindow blocks in the plug-in's modal window, so the shot is scheduled before
        // the call. After 100 ms the window is grabbed and closed, which lets the call return.
        QTimer::singleShot(100, [] {
            if (QWidget *w = QApplication::activeModalWidget()) {
                Save(w, "device_settings.png");
                w->close();
            }
        });
        b.fnShowConfigWindow(device, 0, 0);
        // The device made only for the shot is freed once its window has closed.
        b.fnDeleteDevice(device);
    }

    // ---- the tag linking dialog, both modes ----
    {
        using uidlg::Device;
        uidlg::DialogCore fx;
        fx.AddPort(
            1, {Device{"Сокол[1]",
                       {{"IN1", VT_R4}, {"IN2", VT_R4}, {"Темп. IN1", VT_R4}, {"Счётчик", VT_I4}, {"Реле", VT_BOOL}}},
                Device{"Кедр[3]", {{"DI 1", VT_BOOL}, {"DI 2", VT_BOOL}, {"Счётчик 1", VT_UI4}}}});
        fx.AddPort(2, {Device{"Вега[6]", {{"Физ. велич. IN1", VT_R8}, {"Темп.", VT_R4}, {"Статус", VT_I4}}}});
        fx.AddGroup("Котельная");
        fx.AddUnlinkedTag(0, "Давление");
        const FILETIME stamp = NowAsStamp(true);
        fx.SetRecord(0, 0, 0, uidlg::VarR4(12.5f), true, stamp);
        fx.SetRecord(0, 0, 1, uidlg::VarR4(3.75f), true, stamp);
        fx.SetRecord(0, 0, 2, uidlg::VarR4(71.25f), true, stamp);
        fx.SetRecord(0, 0, 3, uidlg::Var(VT_I4, 18342), true, stamp);
        // One record has bad quality, so the shot shows both quality texts side by side.
        fx.SetRecord(0, 0, 4, uidlg::Var(VT_BOOL, -1), false, stamp);
        fx.SetRecord(1, 0, 0, uidlg::VarR8(101.325), true, stamp);
        fx.SetRecord(1, 0, 1, uidlg::VarR4(-4.5f), true, stamp);
        fx.SetRecord(1, 0, 2, uidlg::Var(VT_I4, 3), true, stamp);

        TF_LinkOPCTag dlg(*fx.core);
        dlg.GroupIdx = 0;
        dlg.LinkExisting = false;
        dlg.show();
        // Top-level items are the ports and their children the devices; this is COM1's first
        // device.
        QTreeWidgetItem *sokol = dlg.TV_Devices->topLevelItem(0)->child(0);
        QTest::mouseClick(dlg.TV_Devices->viewport(), Qt::LeftButton, {},
                          dlg.TV_Devices->visualItemRect(sokol).center());
        ClickRow(dlg.LV_DataDev, 0);
        // Control-clicks add rows 2 and 3 to row 0, which only works with create mode's multiple
        // selection.
        ClickRow(dlg.LV_DataDev, 2, Qt::ControlModifier);
        ClickRow(dlg.LV_DataDev, 3, Qt::ControlModifier);
        Save(&dlg, "tag_linking_create.png");
        // The popup is opened directly at a point inside the list instead of through a right
        // click.
        dlg.PopupMenu1->popup(dlg.LV_DataDev->viewport()->mapToGlobal(QPoint(60, 60)));
        Settle();
        Save(dlg.PopupMenu1, "tag_linking_popup.png");
        dlg.PopupMenu1->hide();
        dlg.hide();

        // The same dialog object is shown again in link-one mode for tag 0, the unlinked tag added
        // above.
        dlg.LinkExisting = true;
        dlg.TagIdx = 0;
        dlg.show();
        // The one device on COM2.
        QTreeWidgetItem *vega = dlg.TV_Devices->topLevelItem(1)->child(0);
        QTest::mouseClick(dlg.TV_Devices->viewport(), Qt::LeftButton, {},
                          dlg.TV_Devices->visualItemRect(vega).center());
        ClickRow(dlg.LV_DataDev, 1);
        Save(&dlg, "tag_linking_one.png");
        dlg.hide();
    }

    // ---- the about box ----
    {
        TF_about_prog dlg(BuildVersionText());
        dlg.show();
        Save(&dlg, "about.png");
        dlg.hide();
    }
    return 0;
}
