// ConfigEditor: the configuration tree's commands as operations on the
// application core. Each one changes the object lists (ports with their
// devices, groups with their tags), the tree model, the tags' source
// positions and the changed flag together, so that they stay in step
// position for position, and says in its result what it did. The window runs
// the dialogs and shows the outcome; the editor takes what the dialogs
// produced.
//
// Outside configuration mode every operation is refused, the operator being
// told why (the core's CfgModeOnly), and nothing changes.
//
// An editor holds no configuration of its own: any number of them may work
// on the same core, one after another, on the GUI thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "App_core.h"
#include "Config_tree.h"

// The range of a port setting, bounds included.
struct SettingRange {
    int min;
    int max;
    bool Holds(int32_t v) const { return v >= min && v <= max; }  // [any]
};

// A port's line settings as the port dialog produces them.
struct PortSettings {
    uint8_t COM_Num = 1;
    PortProtocol Protocol = PortProtocol::Modbus;
    uint32_t Speed = 9600;
    uint8_t Parity = 0;    // 0 none .. 4 space
    uint8_t StopBits = 0;  // 0 one, 1 one and a half, 2 two
    uint16_t WaitTime = 750;
    // The serial master's guard and demotion settings (see CCOM_master).
    uint16_t GuardTime = CCOM_master::kDefaultGuardTime;          // ms
    uint16_t DemoteAfter = DeviceHealth::kDefaultDemoteAfter;     // failed exchanges in a row; 0: never
    uint16_t DemotePeriod = DeviceHealth::kDefaultDemotePeriodS;  // s between probes of a demoted device

    // Their ranges, as the port dialog offers them and as the configuration
    // file may hold them.
    static constexpr SettingRange kGuardTimeRange{0, 60000};
    static constexpr SettingRange kDemoteAfterRange{0, 1000};
    static constexpr SettingRange kDemotePeriodRange{1, 3600};
};

enum class EditStatus {
    Done,     // the operation was carried out
    Refused,  // not in configuration mode: the operator has been told, nothing changed
    Blocked,  // a removal of linked tags not confirmed: nothing changed
    Failed,   // the node names no object, or the port, plug-in or driver did not go along
};

struct EditResult {
    EditStatus status = EditStatus::Failed;
    // The node the window shows afterwards: for an addition the node to
    // expand (the new node's parent), for a removal the removed node (its
    // parent takes the selection), otherwise the node that changed.
    NodeRef node;
    // Blocked: the removal's kind (Port, Device or Group), for a port its
    // devices that have linked tags, and the full names of the linked tags
    // that stand in the way, in group and tag order.
    NodeKind blockedKind = NodeKind::Port;
    std::vector<std::string> blockingDevices;
    std::vector<std::string> linkedTags;

    bool done() const { return status == EditStatus::Done; }
};

// The question put to the operator for a Blocked result: what is linked
// (for a port its devices, then the tags, one a line, a long list cut) and
// what Yes does with it.
std::string BlockedRemovalText(const EditResult &blocked);  // [ui]

// A device's node text: the typed name up to its first "[" (all of it when
// that part is empty), then the bus address in brackets.
std::string DeviceText(const std::string &typed, int32_t addr);  // [any]

class ConfigEditor {
public:
    // The texts the editor gives new and detached nodes.
    static constexpr const char *kNewGroup = "Новая группа";
    static constexpr const char *kNewTag = "Новый тэг ";
    static constexpr const char *kDetachedTag = "Отсоединённый тег";

    explicit ConfigEditor(CAppCore &core) : core_(core) {}  // [ui]

    // Runs just before a port, device, group or tag is destroyed (the window
    // stops its live views there); not for a refused or blocked removal.
    std::function<void()> beforeRemoval;

    // True in configuration mode; else the operator is told why and it is
    // false. The window asks it before it opens a command's dialog.
    bool Editable();  // [ui]
    // The node names an object that exists and a node of the tree model.
    bool Exists(const NodeRef &node) const;  // [ui]

    // ---- ports ----
    // Opens a new port with the settings; when it opens, it becomes the last
    // port with its node "COMn" last under "COM порты". Failed (nothing
    // added) when it does not open: the operator has been told why.
    EditResult AddPort(const PortSettings &settings);  // [ui]
    // Closes the port, takes the settings, renames its node and opens it
    // again. Failed when it did not open again: the operator has been told
    // why, and the port keeps the new settings and its place, closed. The
    // changed flag is set either way.
    EditResult ChangePort(const NodeRef &port, const PortSettings &settings);  // [ui]
    // Blocked while a tag is linked to one of its devices, unless
    // unlinkTags: those tags then lose their source and keep their names.
    // Otherwise closes and destroys the port with its devices and removes
    // its node; the tags of the ports behind it follow them one position up.
    EditResult RemovePort(const NodeRef &port, bool unlinkTags = false);  // [ui]

    // ---- devices ----
    // A device of the plug-in the registry has selected, at the port's first
    // free address (FirstFreeAddress) and named after the driver with that
    // address in brackets, attached to the port: it
    // becomes the port's last device, its node the port node's last child.
    // Failed (nothing added) when the plug-in refused it, or when the
    // instrument speaks another protocol than the port (the operator is told).
    EditResult AddDevice(const NodeRef &port);  // [ui]
    // Shows the driver's own settings window for the device (modal, run by
    // the plug-in), which may change the address in the device's link. When
    // it was accepted the node and the device take DeviceText of the node's
    // text and the address; an address changed sets the changed flag.
    // Failed when the driver has no such window.
    EditResult ConfigureDevice(const NodeRef &device);  // [ui]
    // Blocked while a tag is linked to it, unless unlinkTags: those tags then
    // lose their source and keep their names. Otherwise destroys the device
    // and removes its node; the tags of the devices behind it on its port
    // follow them one position up.
    EditResult RemoveDevice(const NodeRef &device, bool unlinkTags = false);  // [ui]

    // ---- groups ----
    // A group "Новая группа", its node last under "Переменные".
    EditResult AddGroup();  // [ui]
    // Blocked while one of its tags is linked (clients would lose it),
    // unless withLinkedTags. Otherwise destroys the group with its tags.
    EditResult RemoveGroup(const NodeRef &group, bool withLinkedTags = false);  // [ui]

    // ---- tags ----
    // A tag with the default name in the group's name, its node "Новый тэг "
    // (only the node says so) last in the group.
    EditResult AddTag(const NodeRef &group);   // [ui]
    EditResult RemoveTag(const NodeRef &tag);  // [ui]
    // Binds the tag to signal sig of device dev of port port: it takes the
    // signal's type and name, and its node the name.
    EditResult LinkTag(const NodeRef &tag, int port, int dev, int sig);  // [ui]
    // One new tag in the group per signal of sigs, in that order, each bound
    // to its signal and its node, named after it, appended to the group's.
    EditResult AddLinkedTags(const NodeRef &group, int port, int dev, const std::vector<int> &sigs);  // [ui]
    // The tag loses its source and is named "Отсоединённый тег", as is its node.
    EditResult UnlinkTag(const NodeRef &tag);  // [ui]

    // ---- renaming ----
    // The in-place rename of a group, device or tag node begins: the changed
    // flag is set already. Failed for any other kind of node.
    EditResult BeginRename(const NodeRef &node);  // [ui]
    // The rename of the node at absolute position pos was accepted with
    // text. A tag takes it as its name, a group as its name and its tags'
    // group name; a device takes DeviceText of it and its address, and so
    // does its node; any other node only shows it. Failed when pos names no
    // node.
    EditResult Rename(int pos, const std::string &text);  // [ui]

    // ---- all ----
    // "Очистка": closes and destroys every port with its devices, then every
    // group with its tags, and leaves the tree with its two empty roots. The
    // changed flag is left as it was.
    EditResult Clear();  // [ui]

private:
    // Appends a node as the last child of the node at absolute position
    // parent; returns its position.
    int AppendChild(int parent, TreeNode node);  // [ui]
    void EraseNode(int pos);                     // [ui] with its descendants
    // The full names of the tags linked to a device (dev < 0: to any device
    // of the port), in group and tag order.
    std::vector<std::string> LinkedTags(int port, int dev) const;  // [ui]
    // Those tags lose their source; their names stay.
    void UnlinkTags(int port, int dev);                      // [ui]
    void RenumberAfterPortRemoval(int port);                 // [ui]
    void RenumberAfterDeviceRemoval(int port, int dev);      // [ui]
    EditResult Checked(const NodeRef &node, NodeKind kind);  // [ui] Done, Refused or Failed
    // Device dev of port port when it exists and has every signal of sigs; else null.
    const CDivObj *SourceDevice(int port, int dev, const std::vector<int> &sigs) const;  // [ui]

    CAppCore &core_;
};
