// Renders the operator's window to a folder (default /tmp/ui-shots) for a
// look at it, offscreen unless a platform is named: the first start with no
// configuration; a small configuration in configuration mode; a port's
// notice, short and replaced by a longer one; then the window live on a
// simulated line whose values move (the device, group, port and ports views),
// with one instrument fallen silent, the journal of events, and the refusal
// of an instrument of another protocol; the configuration menu, open.
#include <QApplication>
#include <QDir>
#include <QMenu>
#include <QMessageBox>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <string>

#include "Box_dialogs.h"
#include "Detail_panel.h"
#include "Event_list.h"
#include "Flinkopctag.h"
#include "Qt_texts.h"
#include "sim/models.h"
#include "sim_line.h"
#include "test_support.h"
#include "window_fixture.h"

namespace {

// Folder that every Shot() writes into; main() sets it from the first argument before any shot is
// taken.
QString dir;

// Lets queued events run first so pending layout and paint reach the widget before grab(); the
// picture goes to dir/name.png, and a failed save is not reported.
void Shot(QWidget *w, const char *name) {
    uitest::Settle();
    w->grab().save(dir + "/" + name + ".png");
}

void ConfigShots() {
    {
        // Kept in its own scope so this window and its core are destroyed before the second
        // fixture builds its own.
        uitest::WindowFixture first;  // no file, nothing configured
        first.ShowConfiguration();
        first.form->show();
        Shot(first.form.get(), "first-start");
    }
    uitest::WindowFixture f;
    f.AddPort(1, {{"Сокол[1]", 1, 4}, {"Орлан[2]", 2, 4}});
    f.AddPort(2, {{"Вега[6]", 6, 4}});
    auto &g = f.AddGroup("Котельная");
    // Port 0, device 0, signal 0: the first signal of Сокол[1]; the next line links Орлан[2]'s
    // signal 2, and the Насосная tag below links Вега[6]'s signal 1.
    f.AddLinkedTag(g, 0, 0, 0);
    f.AddLinkedTag(g, 0, 1, 2);
    f.AddUnlinkedTag(g, "Резерв");
    auto &h = f.AddGroup("Насосная");
    f.AddLinkedTag(h, 1, 0, 1);
    f.ShowConfiguration();
    f.form->show();
    Shot(f.form.get(), "main-config");
    f.Select("Котельная");
    Shot(f.form.get(), "main-config-group");
    f.Select("Сокол[1]");
    Shot(f.form.get(), "main-config-device");
    f.Select("Резерв");
    Shot(f.form.get(), "main-config-tag");
    // The configuration menu, open.
    f.form->NUpNode_Cfg->popup(f.form->mapToGlobal(QPoint(0, 0)));
    Shot(f.form->NUpNode_Cfg, "menu-config");
    f.form->NUpNode_Cfg->hide();

    BoxDialogs boxes;
    // Both notices use the key "COM2", so the second lookup finds the box holding the longer text;
    // when NoticeBox finds nothing the picture is skipped.
    boxes.notice("COM2", "COM2: линия не отвечает.");
    uitest::Settle();
    if (QMessageBox *box = boxes.NoticeBox("COM2")) box->grab().save(dir + "/notice.png");
    boxes.notice("COM2", "COM2: линия не отвечает 2 мин.\n"
                         "Устройства Вега[6], Сокол[1] демотированы: опрос раз в 10 с.\n"
                         "Опрос остальных портов продолжается.");
    uitest::Settle();
    if (QMessageBox *box = boxes.NoticeBox("COM2")) box->grab().save(dir + "/notice-replaced.png");
    // A question with the three buttons, in the locale's words.
    uitest::WithModal(
        [&] { boxes.ask(MsgKind::Warning, kSaveQuestion, "Marlin", Choice::YesNoCancel, Answer::Cancel); },
        [](QWidget *w) {
            // ask() blocks until the box is answered, so the shot is taken from inside WithModal
            // and reject() then lets ask() return.
            Shot(w, "question-save");
            static_cast<QMessageBox *>(w)->reject();
        });
}

void LinkSignals(uitest::WindowFixture &f, int dev, std::initializer_list<int> rows) {
    // "Новая группа" is the name the group added in LiveShots gets; the tags are linked into that
    // group.
    f.Select("Новая группа");
    uitest::WithModal([&] { f.form->Menu_AddLinkTagsClick(); },
                      [&](QWidget *w) {
                          auto *dlg = static_cast<TF_LinkOPCTag *>(w);
                          // dev is a child index under the dialog's first top-level node, and each
                          // of rows is added to the selection as a whole row.
                          QTreeWidgetItem *d = dlg->TV_Devices->topLevelItem(0)->child(dev);
                          dlg->TV_Devices->setCurrentItem(d);
                          for (int row : rows)
                              dlg->LV_DataDev->selectionModel()->select(dlg->LV_DataDev->model()->index(row, 0),
                                                                        QItemSelectionModel::Select |
                                                                            QItemSelectionModel::Rows);
                          if (dev == 1) Shot(dlg, "link-dialog");
                          // This must end the modal dialog; otherwise WithModal's 15 s guard
                          // closes it and records a failure.
                          dlg->Bt_SetLinkClick();
                      });
}

// Returns the process exit code: 1 when the simulated line cannot be opened, 2 when the window
// does not reach live mode, and 0 after the last shot.
int LiveShots() {
    opcgate_test::TempDir folder;
    // The settings text puts a free port number and a pki folder inside the temporary folder.
    opcgate_test::UseFolder(folder, "port = " + std::to_string(opcgate_test::FreePort()) + "\npki = " + folder.path() +
                                        "/pki\n");
    serialtest::SimLine line;
    if (!line.ok()) return 1;
    auto sokol = line.bus.add<sim::Sokol>(1);
    auto orlan = line.bus.add<sim::Orlan>(2);
    int t = 0;
    QTimer moving;
    // Fires every 300 ms. Channel 0 cycles through 500..599, and channel 1 jumps around; for
    // example t = 30 gives 1110 % 1000 = 110.
    QObject::connect(&moving, &QTimer::timeout, [&] {
        ++t;
        sokol->setChannel(0, 500 + t % 100);
        sokol->setChannel(1, (t * 37) % 1000);
    });
    moving.start(300);

    // Unlike the configuration shots, this fixture points at the test plug-in folder, so the
    // devices below have real drivers.
    uitest::WindowFixture f(MARLIN_TEST_PLUGS_DIR);
    f.form->CreateDialogs();
    f.form->show();
    const std::string com = "COM" + std::to_string(line.com());
    uitest::AddPortThroughDialog(f, line.com(), 300);
    uitest::AddDeviceThroughDialog(f, com, uitest::PluginIndex(*f.core->pDLLsParam, "sokol_drv"));
    uitest::AddDeviceThroughDialog(f, com, uitest::PluginIndex(*f.core->pDLLsParam, "orlan_drv"));
    // An instrument of the other protocol: refused, with the reason.
    f.dialogs.clear();
    uitest::AddDeviceThroughDialog(f, com, uitest::PluginIndex(*f.core->pDLLsParam, "vega_drv"));
    BoxDialogs boxes;
    if (!f.dialogs.texts().empty())
        uitest::WithModal([&] { boxes.message(MsgKind::Warning, f.dialogs.texts().back(), "Marlin"); },
                          [](QWidget *w) {
                              Shot(w, "refusal-protocol");
                              static_cast<QMessageBox *>(w)->accept();
                          });
    f.Select("Переменные");
    f.form->Menu_AddGroupClick();
    LinkSignals(f, 0, {8, 9});
    LinkSignals(f, 1, {0, 1});
    f.form->RB_ViewDevModeClick();
    if (!f.core->LiveMode) return 2;
    f.form->ExpandAll();
    // These waits let polling run and the moving values reach the views before each shot.
    QTest::qWait(3000);
    Shot(f.form.get(), "live-main");
    f.Select(f.core->Ports()[0]->vCDivObj[0]->Name);
    QTest::qWait(1200);
    Shot(f.form.get(), "live-device");
    f.Select("Новая группа");
    QTest::qWait(1200);
    Shot(f.form.get(), "live-group");
    f.form->Details->Frm_TagOfGroup->Filter->setText("IN1");
    QTest::qWait(700);
    Shot(f.form.get(), "live-group-filter");
    // Cleared so the later group shots are taken unfiltered.
    f.form->Details->Frm_TagOfGroup->Filter->clear();
    f.Select("COM порты");
    QTest::qWait(700);
    Shot(f.form.get(), "live-ports");
    f.Select(com);
    QTest::qWait(700);
    Shot(f.form.get(), "live-port-devices");

    // The Orlan falls silent.
    sim::Faults silent;
    silent.silent = true;
    // A silent instrument gets no answer from the bus; the 6 s wait gives the port time to
    // register the failure before the shots.
    orlan->setFaults(silent);
    QTest::qWait(6000);
    f.Select(com);
    QTest::qWait(1200);
    Shot(f.form.get(), "live-failing");
    f.Select("Новая группа");
    QTest::qWait(1200);
    Shot(f.form.get(), "live-failing-group");
    f.form->N_EventListClick();
    Shot(f.form->EventList, "events");
    f.form->EventList->hide();
    orlan->clearFaults();
    moving.stop();
    // The core is closed while the line and the timer's captures still exist, before the fixture
    // is destroyed.
    f.core->Close();
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    // Must happen before QApplication is constructed; a platform already named in the environment
    // wins.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    InstallQtTranslations();
    // mkpath creates any missing parent folders too.
    dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("/tmp/ui-shots");
    QDir().mkpath(dir);
    ConfigShots();
    return LiveShots();
}
