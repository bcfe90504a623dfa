// Whole commands through the dialogs with the real plug-ins: a port on a
// pseudo-terminal, a device from the Plugs folder, and tags created and
// linked to its signals.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QTableWidget>
#include <QTreeWidget>

#include "Faddingdev.h"
#include "Flinkopctag.h"
#include "Config_rules.h"
#include "Pc_portoptions.h"
#include "serial_fixture.h"
#include "window_fixture.h"

namespace {

using namespace uitest;

TEST(RealDevices, AddPortAndDeviceThenAddAndLinkThreeSignals) {
    serialtest::Pty pty;
    ASSERT_TRUE(pty.ok());
    serialtest::ComLink link(pty.path());
    ASSERT_GT(link.num(), 0);

    WindowFixture f(MARLIN_TEST_PLUGS_DIR);
    const int plugin = PluginIndex(*f.core->pDLLsParam, "sokol");
    ASSERT_GE(plugin, 0);
    const std::string com = "COM" + std::to_string(link.num());

    AddPortThroughDialog(f, link.num());
    ASSERT_EQ(f.core->Ports().size(), 1u);
    EXPECT_TRUE(f.core->Ports()[0]->pMaster->IsOpen());
    EXPECT_EQ(f.core->Ports()[0]->pMaster->Speed, 9600u);
    EXPECT_EQ(Dump(f.core->ConfigTreeModel()), "COM порты\n  " + com + "\nПеременные\n");
    EXPECT_TRUE(f.core->Changed());

    // The same COM number again: the dialog no longer offers it (the
    // operator is asked to choose one), and the port, taken, is not added.
    AddPortThroughDialog(f, link.num());
    EXPECT_EQ(f.core->Ports().size(), 1u);
    EXPECT_EQ(f.dialogs.texts(),
              (std::vector<std::string>{"Выберите СОМ порт",
                                        com + " (" + serial::ComDevicePath(link.num()) + "): Порт занят"}));
    EXPECT_EQ(Dump(f.WidgetTree()), Dump(f.core->ConfigTreeModel()));

    // A device through the device dialog: named after the driver, at the
    // port's first free address.
    AddDeviceThroughDialog(f, com, plugin);
    ASSERT_EQ(f.core->Ports()[0]->vCDivObj.size(), 1u);
    const CDivObj &dev = *f.core->Ports()[0]->vCDivObj[0];
    const std::string devName = f.core->pDLLsParam->vDLLs[static_cast<size_t>(plugin)].DevName + "[1]";
    EXPECT_EQ(dev.Name, devName);
    EXPECT_EQ(dev.Link.ModAddr, 1);
    EXPECT_EQ(dev.Link.COMNum, link.num());
    ASSERT_GE(dev.SigCount, 3);
    EXPECT_EQ(Dump(f.core->ConfigTreeModel()), "COM порты\n  " + com + "\n    " + devName + "\nПеременные\n");
    EXPECT_TRUE(f.form->ItemAt(1)->isExpanded());

    // A group, then three of the device's signals added and linked at once.
    f.Select("Переменные");
    f.form->Menu_AddGroupClick();
    f.Select("Новая группа");
    WithModal([&] { f.form->Menu_AddLinkTagsClick(); },
              [](QWidget *w) {
                  auto *dlg = static_cast<TF_LinkOPCTag *>(w);
                  QTreeWidgetItem *device = dlg->TV_Devices->topLevelItem(0)->child(0);
                  dlg->TV_Devices->setCurrentItem(device);
                  device->setSelected(true);
                  auto *sel = dlg->LV_DataDev->selectionModel();
                  for (int row : {0, 1, 2})
                      sel->select(dlg->LV_DataDev->model()->index(row, 0),
                                  QItemSelectionModel::Select | QItemSelectionModel::Rows);
                  dlg->Bt_SetLinkClick();
              });
    const auto &tags = f.core->Groups()[0]->vOPC_Tags;
    ASSERT_EQ(tags.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const COPC_Tag_Obj &t = *tags[static_cast<size_t>(i)];
        const std::string signal = dev.pSigInfo[static_cast<size_t>(i)].TagName;
        EXPECT_TRUE(t.Linked);
        EXPECT_EQ(t.PortIdx, 0);
        EXPECT_EQ(t.DevIdx, 0);
        EXPECT_EQ(t.SigIdx, i);
        EXPECT_EQ(t.Name, signal);
        EXPECT_EQ(t.FullName, "Новая группа." + signal);
        QTreeWidgetItem *item = f.form->ItemAt(5 + i);
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->text(0).toStdString(), signal);
        EXPECT_EQ(item->foreground(0).color(), QColor(0, 128, 0));
    }
    EXPECT_EQ(Dump(f.WidgetTree()), Dump(f.core->ConfigTreeModel()));
    EXPECT_TRUE(f.form->ItemAt(4)->isExpanded());

    // The first signal again: it shows as linked, and a second tag of its
    // name is refused at once, nothing made.
    f.dialogs.clear();
    f.Select("Новая группа");
    QString linkedTo;
    WithModal([&] { f.form->Menu_AddLinkTagsClick(); },
              [&](QWidget *w) {
                  auto *dlg = static_cast<TF_LinkOPCTag *>(w);
                  dlg->TV_Devices->setCurrentItem(dlg->TV_Devices->topLevelItem(0)->child(0));
                  linkedTo = dlg->LV_DataDev->item(0, 5)->text();
                  dlg->LV_DataDev->selectRow(0);
                  dlg->Bt_SetLinkClick();
                  if (dlg->isVisible()) dlg->reject();
              });
    EXPECT_EQ(linkedTo.toStdString(), tags[0]->FullName);
    EXPECT_EQ(tags.size(), 3u);
    ASSERT_EQ(f.dialogs.texts().size(), 1u);
    EXPECT_NE(f.dialogs.texts()[0].find("уже есть тег с именем: " + tags[0]->Name), std::string::npos);
}

// Additions keep the line's rules: the port list offers only ports the
// configuration does not use, a second instrument takes the next free
// address, and one of another protocol is refused with the reason.
TEST(RealDevices, AdditionsKeepTheLinesRules) {
    serialtest::Pty pty;
    ASSERT_TRUE(pty.ok());
    serialtest::ComLink link(pty.path());
    ASSERT_GT(link.num(), 0);
    WindowFixture f(MARLIN_TEST_PLUGS_DIR);
    const std::string com = "COM" + std::to_string(link.num());
    AddPortThroughDialog(f, link.num());
    ASSERT_EQ(f.core->Ports().size(), 1u);

    f.Select(0);
    QStringList offered;
    WithModal([&] { f.form->Menu_AddPortClick(); },
              [&](QWidget *w) {
                  auto *dlg = static_cast<TfPC_port_options *>(w);
                  for (int i = 0; i < dlg->CBPort->count(); ++i) offered << dlg->CBPort->itemText(i);
                  dlg->Bt_PortCancelClick();
              });
    EXPECT_FALSE(offered.contains(QString::fromStdString(com))) << offered.join(' ').toStdString();
    EXPECT_EQ(FreeComPorts(*f.core, {link.num(), link.num() + 1}), std::vector<int>{link.num() + 1});
    EXPECT_EQ(FreeComPorts(*f.core, {link.num()}, link.num()), std::vector<int>{link.num()});

    const int sokol = PluginIndex(*f.core->pDLLsParam, "sokol");
    const int vega = PluginIndex(*f.core->pDLLsParam, "vega");
    ASSERT_GE(sokol, 0);
    ASSERT_GE(vega, 0);
    AddDeviceThroughDialog(f, com, sokol);
    AddDeviceThroughDialog(f, com, sokol);
    const auto &devs = f.core->Ports()[0]->vCDivObj;
    ASSERT_EQ(devs.size(), 2u);
    EXPECT_EQ(devs[1]->Link.ModAddr, 2);
    EXPECT_EQ(FirstFreeAddress(*f.core->Ports()[0]), 3);

    f.dialogs.clear();
    AddDeviceThroughDialog(f, com, vega);
    EXPECT_EQ(devs.size(), 2u);
    ASSERT_EQ(f.dialogs.texts().size(), 1u);
    EXPECT_NE(f.dialogs.texts()[0].find("протоколу Vega, а порт настроен на протокол Modbus"), std::string::npos)
        << f.dialogs.texts()[0];
    EXPECT_EQ(Dump(f.WidgetTree()), Dump(f.core->ConfigTreeModel()));
}

}  // namespace
