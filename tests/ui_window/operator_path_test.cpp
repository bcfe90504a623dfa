// The operator's whole path in the real window: a port on a simulated line,
// a device from the plug-ins, tags added and linked, the configuration saved,
// view mode entered; then a value changed in the instrument shows in the
// device view and reaches an OPC UA client.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTableView>
#include <QTableWidget>
#include <QTreeWidget>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include <chrono>
#include <thread>

#include "Detail_panel.h"
#include "Faddingdev.h"
#include "Flinkopctag.h"
#include "Frsigofdev.h"
#include "Pc_portoptions.h"
#include "cfg_file.h"
#include "exedir.h"
#include "sim/models.h"
#include "sim_line.h"
#include "test_support.h"
#include "window_fixture.h"

namespace {

using namespace uitest;
using namespace std::chrono_literals;

// Runs the event loop until pred holds; false after limit.
template <class Pred> bool PumpUntil(Pred pred, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

TEST(OperatorPath, BuildSaveGoLiveAndSeeAValueTravel) {
    opcgate_test::TempDir dir;
    const int port = opcgate_test::FreePort();
    opcgate_test::UseFolder(dir, "port = " + std::to_string(port) + "\npki = " + dir.path() + "/pki\n");

    serialtest::SimLine line;
    ASSERT_TRUE(line.ok());
    // A device added by hand takes the port's first free address.
    auto sokol = line.bus.add<sim::Sokol>(1);
    sokol->setChannel(0, 1111);

    WindowFixture f(MARLIN_TEST_PLUGS_DIR);
    f.form->CreateDialogs();
    const std::string com = "COM" + std::to_string(line.com());

    // The port, through its dialog.
    AddPortThroughDialog(f, line.com(), 300);
    ASSERT_EQ(f.core->Ports().size(), 1u);

    // The Sokol, through the device dialog.
    const int plugin = PluginIndex(*f.core->pDLLsParam, "sokol_drv");
    ASSERT_GE(plugin, 0);
    AddDeviceThroughDialog(f, com, plugin);
    ASSERT_EQ(f.core->Ports()[0]->vCDivObj.size(), 1u);
    const std::string device = f.core->Ports()[0]->vCDivObj[0]->Name;

    // A group with the first input channel linked.
    f.Select("Переменные");
    f.form->Menu_AddGroupClick();
    f.Select("Новая группа");
    WithModal([&] { f.form->Menu_AddLinkTagsClick(); },
              [](QWidget *w) {
                  auto *dlg = static_cast<TF_LinkOPCTag *>(w);
                  QTreeWidgetItem *dev = dlg->TV_Devices->topLevelItem(0)->child(0);
                  dlg->TV_Devices->setCurrentItem(dev);
                  dlg->LV_DataDev->selectionModel()->select(dlg->LV_DataDev->model()->index(8, 0),
                                                            QItemSelectionModel::Select | QItemSelectionModel::Rows);
                  dlg->Bt_SetLinkClick();
              });
    ASSERT_EQ(f.core->Groups()[0]->vOPC_Tags.size(), 1u);
    const std::string item = f.core->Groups()[0]->vOPC_Tags[0]->FullName;
    EXPECT_EQ(item, "Новая группа.0_IN1");

    // Saved beside the program, and loadable.
    const std::string file = ExeDir() + "/" + kDefaultConfigFile;
    f.form->N_WrCfgClick();
    EXPECT_FALSE(f.core->Changed());
    EXPECT_FALSE(opcgate_test::ReadFile(file).empty());

    // View mode: validation passes, the program goes live.
    f.form->RB_ViewDevModeClick();
    ASSERT_TRUE(f.core->LiveMode) << ::testing::PrintToString(f.dialogs.texts());
    ASSERT_TRUE(f.core->ServerRunning());

    // The device view shows the instrument's value and follows its change.
    f.Select(device);
    TFrm_SigOfDev *view = f.form->Details->Frm_SigOfDev;
    ASSERT_TRUE(view->isVisible());
    auto cell = [view] { return view->LV_DataDev->model()->index(8, 2).data().toString().toStdString(); };
    EXPECT_TRUE(PumpUntil([&] { return cell() == "1111"; }, 10s)) << cell();
    sokol->setChannel(0, 2222);
    EXPECT_TRUE(PumpUntil([&] { return cell() == "2222"; }, 10s)) << cell();

    // And an OPC UA client reads it, good, while the window keeps publishing.
    pid_t client = -1;
    int out = -1;
    client = opcgate_test::SpawnClient(
        {"opc.tcp://127.0.0.1:" + std::to_string(port),
         R"([{"op":"watch","node":"ns=1;s=)" + item + R"(","until":2222,"timeoutMs":20000}])"},
        &out);
    ASSERT_GT(client, 0);
    int status = -1;
    EXPECT_TRUE(PumpUntil([&] { return waitpid(client, &status, WNOHANG) == client; }, 40s));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the client saw 2222";
    close(out);

    // The group view follows the value by itself, row coloured by quality.
    f.Select("Новая группа");
    QTableWidget *grid = f.form->Details->Frm_TagOfGroup->LV_TagOfGroup;
    auto gridValue = [grid] { return grid->item(0, 1) ? grid->item(0, 1)->text().toStdString() : std::string(); };
    EXPECT_TRUE(PumpUntil([&] { return gridValue() == "2222"; }, 10s)) << gridValue();
    sokol->setChannel(0, 3333);
    EXPECT_TRUE(PumpUntil([&] { return gridValue() == "3333"; }, 10s)) << gridValue();

    // The instrument falls silent: its tag turns red in the tree and its
    // device shows failing; it answers again: green.
    QTreeWidgetItem *tagItem = f.Item("0_IN1");
    ASSERT_NE(tagItem, nullptr);
    const auto tagColour = [&] { return f.Item("0_IN1")->foreground(0).color(); };
    EXPECT_EQ(tagColour(), TagValueColour(ValueState::Good));
    sim::Faults silent;
    silent.silent = true;
    ASSERT_TRUE(sokol->setFaults(silent));
    EXPECT_TRUE(PumpUntil([&] { return tagColour() == TagValueColour(ValueState::Bad); }, 15s));
    EXPECT_NE(f.Item(device)->toolTip(0).toStdString(), "отвечает");
    // The grid takes it at its own next refresh.
    EXPECT_TRUE(PumpUntil([&] { return grid->item(0, 2)->text().toStdString() == "OPC_QUALITY_BAD"; }, 2s));
    sokol->clearFaults();
    EXPECT_TRUE(PumpUntil([&] { return tagColour() == TagValueColour(ValueState::Good); }, 30s));
    EXPECT_EQ(f.Item(device)->toolTip(0).toStdString(), "отвечает");
    EXPECT_TRUE(f.form->Status().Text("devices").contains("1 из 1"));

    std::remove(file.c_str());
}

}  // namespace
