// A main window over a core whose configuration the test builds by hand
// (ports never opened, devices described by the test with no plug-in behind
// them) or through the window's own commands. Messages and questions go to a
// scripted dialog service.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "App_core.h"
#include "Mainform.h"
#include "dialogs.h"

class QTreeWidgetItem;

namespace uitest {

class WindowFixture {
public:
    // plugsDir: where the core looks for plug-ins; a folder without any
    // by default.
    explicit WindowFixture(const std::string &plugsDir = "/nonexistent-plugs");
    ~WindowFixture();

    // A port (not opened) numbered com, with one device per entry of
    // devices: {name with its address suffix, address, signal count}.
    struct Dev {
        std::string name;
        int32_t addr;
        int sigCount;
    };
    CCOM_Obj &AddPort(int com, const std::vector<Dev> &devices);
    COPC_Tags_Group &AddGroup(const std::string &name);
    // A tag linked to signal s of device d of port p.
    COPC_Tag_Obj &AddLinkedTag(COPC_Tags_Group &g, int p, int d, int s);
    COPC_Tag_Obj &AddUnlinkedTag(COPC_Tags_Group &g, const std::string &name);
    // Builds the tree model from the objects and shows it, all expanded.
    void ShowConfiguration();

    // Selects the node at absolute position pos.
    void Select(int pos);
    // Selects the first node with this text.
    void Select(const std::string &text);
    int PositionOf(const std::string &text) const;
    // The popup's item texts for the selected node.
    QStringList Popup();
    // The tree control as (level, text) in display order.
    ConfigTree WidgetTree() const;
    QTreeWidgetItem *Item(const std::string &text) const;

    ScriptedDialogs dialogs;
    std::unique_ptr<CAppCore> core;
    std::unique_ptr<TF_MainForm> form;

private:
    ScopedDialogService guard_{dialogs};
};

// Runs operate on the next modal widget that comes up while block runs
// (a command that shows a dialog); fails the test when none comes up.
void WithModal(const std::function<void()> &block, const std::function<void(QWidget *)> &operate);

// The registry position of the plug-in whose file name contains part; -1
// when there is none.
int PluginIndex(const CDLLsParam &registry, const std::string &part);
// Adds a port for COM com (9600 baud, no parity, one stop bit) through the
// port dialog.
void AddPortThroughDialog(WindowFixture &f, int com, uint16_t waitTime = 700);
// Adds a device of registry entry plugin to the port node portText through
// the device dialog.
void AddDeviceThroughDialog(WindowFixture &f, const std::string &portText, int plugin);

// The tree one node a line, indented by level, for comparisons.
std::string Dump(const ConfigTree &tree);

// Lets queued calls run.
void Settle();

}  // namespace uitest
