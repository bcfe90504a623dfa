/*
 * Builds a CAppCore for the dialog tests by hand and keeps its configuration tree model in step
 * with the objects added to it. AddPort fabricates each device through the config builders and
 * inserts the port node and its device nodes just before root 1 as RootIndex finds it, so they
 * stay on the ports side. AddGroup appends its node at the end of the tree. AddUnlinkedTag places
 * the tag's node after the group's existing children. A running device count shared by all ports
 * prefixes every signal name.
 */
#include "config_builders.h"
#include "dialog_fixture.h"

#include <cstring>

#include "filetime.h"
#include "variant.h"

namespace uidlg {

DialogCore::DialogCore() {
    // The core is pointed at an empty plug-in folder, so no driver is loaded and every device
    // comes from AddPort.
    core = std::make_unique<CAppCore>(std::string(UI_DIALOGS_TEST_DIR) + "/no-plugs");
    core->SetChanged(false);  // the time type chosen at construction counts as a change
}

// Resetting in the body destroys the core while guard_ still holds the scripted dialog service in
// place; by member order alone the core would outlive guard_.
DialogCore::~DialogCore() { core.reset(); }

CCOM_Obj &DialogCore::AddPort(int comNum, const std::vector<Device> &devices) {
    ConfigTree &tree = core->ConfigTreeModel();
    auto port = std::make_unique<CCOM_Obj>();
    port->pMaster->COM_Num = static_cast<uint8_t>(comNum);
    tree.insert(tree.begin() + RootIndex(tree, 1), TreeNode{1, "COM" + std::to_string(comNum)});
    for (const Device &spec : devices) {
        std::vector<testcfg::FabricatedSignal> described;
        for (const auto &sig : spec.sigs)
            described.push_back({sig.vt, DRV_ACCESS_READ_ONLY, std::to_string(devNumber_) + "_" + sig.name});
        auto dev = testcfg::FabricatedDevice(described);
        ++devNumber_;
        dev->Name = spec.name;
        // The driver name is the display name up to '[', so "Сокол[1]" gives "Сокол"; a name
        // without '[' is kept whole, since find returns npos and substr then takes everything.
        dev->DrvName = spec.name.substr(0, spec.name.find('['));
        // Each device node goes in at the same point, just before root 1, so the devices follow
        // their port node in the order given.
        tree.insert(tree.begin() + RootIndex(tree, 1), TreeNode{2, dev->Name});
        port->vCDivObj.push_back(std::move(dev));
    }
    core->Ports().push_back(std::move(port));
    return *core->Ports().back();
}

COPC_Tags_Group &DialogCore::AddGroup(const std::string &name) {
    COPC_Tags_Group &g = testcfg::AddGroup(*core, name);
    core->ConfigTreeModel().push_back(TreeNode{1, name});
    return g;
}

COPC_Tag_Obj &DialogCore::AddUnlinkedTag(int g, const std::string &name) {
    COPC_Tag_Obj &tag = testcfg::AddUnlinkedTag(*core->Groups()[static_cast<size_t>(g)], name);
    ConfigTree &tree = core->ConfigTreeModel();
    const int groupPos = ChildIndex(tree, RootIndex(tree, 1), g);
    // The group's run of level-2 children ends here; inserting at that point makes the tag the
    // group's last child and keeps it ahead of the next group node.
    const int end = groupPos + 1 + LevelRun(tree, groupPos + 1, static_cast<int>(tree.size()), 2);
    tree.insert(tree.begin() + end, TreeNode{2, name});
    return tag;
}

void DialogCore::SetRecord(int p, int d, int s, const VARIANT &value, bool good, FILETIME stamp) {
    testcfg::SetRecord(*core, p, d, s, value, good, stamp);
}

FILETIME SampleStamp() {
    SYSTEMTIME st{2024, 3, 2, 5, 14, 7, 9, 42};
    FILETIME ft{};
    SystemTimeToFileTime(st, ft);
    return ft;
}

}  // namespace uidlg
