/*
 * Edits the configuration by changing, in one call, the core's port and group lists, the flat tree
 * model, the tags' source indices and the changed flag. The tree is a vector whose nodes carry
 * levels, and a node's subtree is the run of following entries with a greater level; AppendChild
 * and EraseNode rely on that layout. Each edit first passes Checked or Editable, so nothing
 * changes outside configuration mode or for a node that no longer exists. Removals report linked
 * tags as Blocked unless confirmed, then call beforeRemoval, erase the object and its node, and
 * shift the indices of the tags that follow.
 */
#include "Config_editor.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "Cfg_teardown.h"
#include "Config_rules.h"
#include "dialogs.h"

namespace {

// Appended to the port and device questions: an unlinked tag is kept, and only its source is
// dropped.
const std::string kTagsStay = "\nЭти теги останутся в своих группах без источника.";
// The longest list of tags a question shows.
constexpr size_t kTagsShown = 20;

// Every node below the one at pos (its descendants).
int Descendants(const ConfigTree &tree, int pos) {
    // Counts the run of following nodes deeper than pos. For example, levels 0,1,2,2,1 from pos 1
    // stop at index 4 (level 1 is not deeper), which gives 2.
    const int level = tree[static_cast<size_t>(pos)].level;
    int i = pos + 1;
    while (i < static_cast<int>(tree.size()) && tree[static_cast<size_t>(i)].level > level) ++i;
    return i - pos - 1;
}

// A negative index is out of range here instead of wrapping into a huge size_t on the cast.
bool In(int i, size_t n) { return i >= 0 && static_cast<size_t>(i) < n; }

// Copies every PortSettings field onto the master; it neither opens nor closes the port, so
// callers do that around it.
void ApplySettings(CCOM_master &m, const PortSettings &s) {
    m.COM_Num = s.COM_Num;
    m.Protocol = s.Protocol;
    m.Speed = s.Speed;
    m.Parity = s.Parity;
    m.StopBits = s.StopBits;
    m.WaitTime = s.WaitTime;
    m.GuardTime = s.GuardTime;
    m.DemoteAfter = s.DemoteAfter;
    m.DemotePeriod = s.DemotePeriod;
}

// to_string takes the number rather than the character, so COM_Num 3 gives COM3.
std::string PortText(uint8_t comNum) { return "COM" + std::to_string(comNum); }

// Sets only the status and the node; the Blocked fields stay empty.
EditResult Result(EditStatus status, const NodeRef &node = {}) {
    EditResult r;
    r.status = status;
    r.node = node;
    return r;
}

}  // namespace

// The first switch picks the heading and the second the question; any kind but Port or Device is
// treated as a group. With 25 linked tags, the first 20 are listed, then a line with the remaining
// 5.
std::string BlockedRemovalText(const EditResult &blocked) {
    std::string text;
    switch (blocked.blockedKind) {
    case NodeKind::Port: text = "К устройствам удаляемого порта подключены теги.\nУстройства:\n"; break;
    case NodeKind::Device: text = "К удаляемому устройству подключены теги.\n"; break;
    default: text = "В удаляемой группе есть теги с источником.\n"; break;
    }
    for (const std::string &line : blocked.blockingDevices) text += line + "\n";
    text += "Теги:\n";
    const std::vector<std::string> &tags = blocked.linkedTags;
    for (size_t i = 0; i < tags.size() && i < kTagsShown; ++i) text += tags[i] + "\n";
    if (tags.size() > kTagsShown) text += "... и ещё " + std::to_string(tags.size() - kTagsShown) + "\n";
    switch (blocked.blockedKind) {
    case NodeKind::Port: return text + "\nУдалить порт с его устройствами?" + kTagsStay;
    case NodeKind::Device: return text + "\nУдалить устройство?" + kTagsStay;
    default: return text + "\nУдалить группу со всеми её тегами? OPC-клиенты их больше не увидят.";
    }
}

// Cuts at the first bracket, so an old address is replaced instead of stacked: Meter[3] with addr
// 7 gives Meter[7]. For the typed text [3] the prefix is empty, the whole text is kept, and the
// result is [3][7].
std::string DeviceText(const std::string &typed, int32_t addr) {
    std::string name = typed.substr(0, typed.find('['));
    if (name.empty()) name = typed;
    return name + "[" + std::to_string(addr) + "]";
}

// ---- checks ----

bool ConfigEditor::Editable() { return core_.CfgModeOnly(); }

// Both the tree position and the list ranges are tested, so a NodeRef that outlived an edit cannot
// index past a list. The two roots need only their tree position.
bool ConfigEditor::Exists(const NodeRef &node) const {
    if (PositionOf(core_.ConfigTreeModel(), node) < 0) return false;
    const CAppCore::PortList &ports = core_.Ports();
    const CAppCore::GroupList &groups = core_.Groups();
    const auto a = static_cast<size_t>(node.a);
    switch (node.kind) {
    case NodeKind::Port: return In(node.a, ports.size());
    case NodeKind::Device: return In(node.a, ports.size()) && In(node.b, ports[a]->vCDivObj.size());
    case NodeKind::Group: return In(node.a, groups.size());
    case NodeKind::Tag: return In(node.a, groups.size()) && In(node.b, groups[a]->vOPC_Tags.size());
    case NodeKind::PortsRoot:
    case NodeKind::TagsRoot: return true;
    }
    return false;
}

// The common gate: Refused outside configuration mode, Failed for a wrong kind or a missing node,
// else Done with the node already set so callers can return the result as it stands.
EditResult ConfigEditor::Checked(const NodeRef &node, NodeKind kind) {
    if (!Editable()) return Result(EditStatus::Refused, node);
    if (node.kind != kind || !Exists(node)) return Result(EditStatus::Failed, node);
    return Result(EditStatus::Done, node);
}

// ---- tree and tag upkeep ----

int ConfigEditor::AppendChild(int parent, TreeNode node) {
    ConfigTree &tree = core_.ConfigTreeModel();
    // Inserts after the parent's whole subtree, making the node its last child: a parent at 2 with
    // 3 descendants inserts at 6.
    const int at = parent + 1 + Descendants(tree, parent);
    tree.insert(tree.begin() + at, std::move(node));
    return at;
}

void ConfigEditor::EraseNode(int pos) {
    ConfigTree &tree = core_.ConfigTreeModel();
    const auto first = tree.begin() + pos;
    // Removes the node and its whole subtree as one range, pos through pos + Descendants.
    tree.erase(first, first + 1 + Descendants(tree, pos));
}

// dev below 0 matches every device of the port. Only tags with Linked set count, so leftover
// indices on unlinked tags are ignored.
std::vector<std::string> ConfigEditor::LinkedTags(int port, int dev) const {
    std::vector<std::string> names;
    for (const auto &g : core_.Groups())
        for (const auto &t : g->vOPC_Tags)
            if (t->Linked && t->PortIdx == port && (dev < 0 || t->DevIdx == dev)) names.push_back(t->FullName);
    return names;
}

// Resets all three indices to -1 as well, so the renumbering steps never move an unlinked tag.
void ConfigEditor::UnlinkTags(int port, int dev) {
    for (auto &g : core_.Groups())
        for (auto &t : g->vOPC_Tags)
            if (t->Linked && t->PortIdx == port && (dev < 0 || t->DevIdx == dev)) {
                t->Linked = false;
                t->PortIdx = t->DevIdx = t->SigIdx = -1;
            }
}

// Runs after the port is erased: every tag of a later port moves down by one, so with port 2
// removed PortIdx 4 becomes 3. The removed port's own tags were unlinked first and hold -1.
void ConfigEditor::RenumberAfterPortRemoval(int port) {
    for (auto &g : core_.Groups())
        for (auto &t : g->vOPC_Tags)
            if (t->PortIdx > port) --t->PortIdx;
}

// Only tags on the same port and on a later device shift: removing device 1 turns DevIdx 3 into 2
// on that port alone.
void ConfigEditor::RenumberAfterDeviceRemoval(int port, int dev) {
    for (auto &g : core_.Groups())
        for (auto &t : g->vOPC_Tags)
            if (t->PortIdx == port && t->DevIdx > dev) --t->DevIdx;
}

// ---- ports ----

EditResult ConfigEditor::AddPort(const PortSettings &settings) {
    const NodeRef root{NodeKind::PortsRoot, -1, -1};
    if (!Editable()) return Result(EditStatus::Refused, root);
    // The port is opened before it is stored: if Open fails, the unique_ptr is dropped and neither
    // the list nor the tree has changed.
    auto port = std::make_unique<CCOM_Obj>();
    CCOM_master &m = *port->pMaster;
    ApplySettings(m, settings);
    if (!m.Open()) return Result(EditStatus::Failed, root);  // the operator has been told why
    core_.Ports().push_back(std::move(port));
    // The node goes last under the first root after the port was pushed last, so the list and the
    // node positions stay in step.
    AppendChild(RootIndex(core_.ConfigTreeModel(), 0), {1, PortText(m.COM_Num)});
    core_.SetChanged(true);
    return Result(EditStatus::Done, root);
}

EditResult ConfigEditor::ChangePort(const NodeRef &port, const PortSettings &settings) {
    EditResult r = Checked(port, NodeKind::Port);
    if (!r.done()) return r;
    CCOM_master &m = *core_.Ports()[static_cast<size_t>(port.a)]->pMaster;
    // The read thread is suspended and the port closed before the new settings are applied and the
    // port is opened again.
    m.SuspendReadThread();
    m.Close();
    ApplySettings(m, settings);
    ConfigTree &tree = core_.ConfigTreeModel();
    // The node is renamed before the reopen, so it shows the new number even when Open fails.
    tree[static_cast<size_t>(PositionOf(tree, port))].text = PortText(m.COM_Num);
    // A failure has been reported; the port keeps its settings and its
    // place and stays closed.
    if (!m.Open()) r.status = EditStatus::Failed;
    core_.SetChanged(true);
    return r;
}

EditResult ConfigEditor::RemovePort(const NodeRef &port, bool unlinkTags) {
    EditResult r = Checked(port, NodeKind::Port);
    if (!r.done()) return r;
    CAppCore::PortList &ports = core_.Ports();
    CCOM_Obj &obj = *ports[static_cast<size_t>(port.a)];
    // Collects every linked tag of any device on the port. When the removal is blocked, each
    // device with at least one such tag is named in blockingDevices for the question.
    r.linkedTags = LinkedTags(port.a, -1);
    if (!r.linkedTags.empty() && !unlinkTags) {
        for (size_t d = 0; d < obj.vCDivObj.size(); ++d)
            if (!LinkedTags(port.a, static_cast<int>(d)).empty()) r.blockingDevices.push_back(obj.vCDivObj[d]->Name);
        r.status = EditStatus::Blocked;
        r.blockedKind = NodeKind::Port;
        return r;
    }
    // Tags are unlinked before anything is destroyed, so no tag keeps indices into the port being
    // erased.
    UnlinkTags(port.a, -1);
    // beforeRemoval runs after the unlink but before the read thread stops and the port object
    // goes.
    if (beforeRemoval) beforeRemoval();
    obj.pMaster->SuspendReadThread();
    obj.pMaster->Close();
    // The position is found while the port still exists; the list and the tree are then cut at
    // matching places.
    const int pos = PositionOf(core_.ConfigTreeModel(), port);
    ports.erase(ports.begin() + port.a);
    EraseNode(pos);
    // The ports behind move up: their tags follow them.
    RenumberAfterPortRemoval(port.a);
    core_.SetChanged(true);
    return r;
}

// ---- devices ----

EditResult ConfigEditor::AddDevice(const NodeRef &port) {
    EditResult r = Checked(port, NodeKind::Port);
    if (!r.done()) return r;
    // Set to Failed up front, so each early return below reports failure without further code.
    r.status = EditStatus::Failed;
    if (!core_.pDLLsParam) return r;
    CCOM_Obj &obj = *core_.Ports()[static_cast<size_t>(port.a)];
    auto dev = std::make_unique<CDivObj>();
    sCOM_Link_dll link{};
    // The link carries the port's first free address, its number, and the master's pSend and
    // pReceipt to the driver's Attach.
    const int32_t addr = FirstFreeAddress(obj);
    link.ModAddr = addr;
    link.COMNum = obj.pMaster->COM_Num;
    link.pSend = obj.pMaster->pSend;
    link.pReceipt = obj.pMaster->pReceipt;
    // BindDevice copies the registry's selected binding into the device and names it; on failure
    // nothing has been added.
    if (!core_.pDLLsParam->BindDevice(*dev)) return r;
    // An instrument speaking another protocol would only time out on this
    // line: it is refused before the plug-in makes the device.
    if (const sDevInfo_dll *info = dev->Binding.fnGetInfo ? dev->Binding.fnGetInfo() : nullptr;
        info && !ProtocolMatches(obj.pMaster->Protocol, info->ProtType)) {
        // Reached only when the plug-in reports info with a protocol type that does not match the
        // port. A plug-in without fnGetInfo, or one returning null, skips this check.
        Dialogs().message(MsgKind::Warning, ProtocolMismatchText(dev->DrvName, info->ProtType, obj.pMaster->Protocol),
                          "Marlin");
        return r;
    }
    // The address is appended to the name BindDevice gave, so Meter at address 5 becomes Meter[5].
    dev->Name += "[" + std::to_string(addr) + "]";
    // On refusal the unique_ptr drops the device; nothing was pushed yet.
    if (!dev->Attach(link)) return r;  // refused; the operator has been told
    obj.vCDivObj.push_back(std::move(dev));
    // The device is pushed first and its final name becomes the node text, so the list and the
    // port's children stay in step.
    AppendChild(PositionOf(core_.ConfigTreeModel(), port), {2, obj.vCDivObj.back()->Name});
    core_.SetChanged(true);
    r.status = EditStatus::Done;
    return r;
}

EditResult ConfigEditor::ConfigureDevice(const NodeRef &device) {
    EditResult r = Checked(device, NodeKind::Device);
    if (!r.done()) return r;
    CDivObj &dev = *core_.Ports()[static_cast<size_t>(device.a)]->vCDivObj[static_cast<size_t>(device.b)];
    if (!dev.Binding.fnShowConfigWindow) {
        r.status = EditStatus::Failed;
        return r;
    }
    // The old address decides, after the window closes, whether the changed flag is due.
    const int32_t oldAddr = dev.Link.ModAddr;
    // The driver's own window, modal; it may change the address in Link.
    if (dev.Binding.fnShowConfigWindow(dev.param, 0, 0) == 1) {
        ConfigTree &tree = core_.ConfigTreeModel();
        // The window may have run the event loop: the node is looked up again.
        const int pos = PositionOf(tree, device);
        if (pos >= 0) {
            std::string &text = tree[static_cast<size_t>(pos)].text;
            // DeviceText keeps the text before the old bracket and adds the current address:
            // Meter[3] with address 7 becomes Meter[7], and the device takes the same text.
            text = DeviceText(text, dev.Link.ModAddr);
            dev.Name = text;
        }
    }
    if (dev.Link.ModAddr != oldAddr) core_.SetChanged(true);
    return r;
}

EditResult ConfigEditor::RemoveDevice(const NodeRef &device, bool unlinkTags) {
    EditResult r = Checked(device, NodeKind::Device);
    if (!r.done()) return r;
    // Only tags linked to this one device count.
    r.linkedTags = LinkedTags(device.a, device.b);
    if (!r.linkedTags.empty() && !unlinkTags) {
        r.status = EditStatus::Blocked;
        r.blockedKind = NodeKind::Device;
        return r;
    }
    // Same order as RemovePort: unlink, callback, erase at matching list and tree places, then
    // renumber.
    UnlinkTags(device.a, device.b);
    if (beforeRemoval) beforeRemoval();
    auto &devices = core_.Ports()[static_cast<size_t>(device.a)]->vCDivObj;
    const int pos = PositionOf(core_.ConfigTreeModel(), device);
    devices.erase(devices.begin() + device.b);
    EraseNode(pos);
    // The devices behind move up: their tags follow them.
    RenumberAfterDeviceRemoval(device.a, device.b);
    core_.SetChanged(true);
    return r;
}

// ---- groups ----

EditResult ConfigEditor::AddGroup() {
    const NodeRef root{NodeKind::TagsRoot, -1, -1};
    if (!Editable()) return Result(EditStatus::Refused, root);
    auto group = std::make_unique<COPC_Tags_Group>();
    // The group's name and its node text start the same.
    group->Name = kNewGroup;
    // The node goes last under the second root. It is appended before the group is pushed, but
    // both end last, so the positions still match.
    AppendChild(RootIndex(core_.ConfigTreeModel(), 1), {1, kNewGroup});
    core_.Groups().push_back(std::move(group));
    core_.SetChanged(true);
    return Result(EditStatus::Done, root);
}

EditResult ConfigEditor::RemoveGroup(const NodeRef &group, bool withLinkedTags) {
    EditResult r = Checked(group, NodeKind::Group);
    if (!r.done()) return r;
    CAppCore::GroupList &groups = core_.Groups();
    // Only this group's linked tags count. If confirmed, they are destroyed with the group, not
    // unlinked.
    for (const auto &t : groups[static_cast<size_t>(group.a)]->vOPC_Tags)
        if (t->Linked) r.linkedTags.push_back(t->FullName);
    if (!r.linkedTags.empty() && !withLinkedTags) {
        r.status = EditStatus::Blocked;
        r.blockedKind = NodeKind::Group;
        return r;
    }
    // No renumbering follows: tags hold port, device and signal indices, none of which a group
    // removal changes.
    if (beforeRemoval) beforeRemoval();
    const int pos = PositionOf(core_.ConfigTreeModel(), group);
    groups.erase(groups.begin() + group.a);
    EraseNode(pos);
    core_.SetChanged(true);
    return r;
}

// ---- tags ----

EditResult ConfigEditor::AddTag(const NodeRef &group) {
    EditResult r = Checked(group, NodeKind::Group);
    if (!r.done()) return r;
    COPC_Tags_Group &g = *core_.Groups()[static_cast<size_t>(group.a)];
    auto tag = std::make_unique<COPC_Tag_Obj>();
    // The tag takes the group's name now; renaming the group later passes the new name to every
    // one of its tags.
    tag->SetGroupName(g.Name);
    g.vOPC_Tags.push_back(std::move(tag));
    // Only the node says "Новый тэг "; the tag keeps its default name.
    AppendChild(PositionOf(core_.ConfigTreeModel(), group), {2, kNewTag});
    core_.SetChanged(true);
    return r;
}

EditResult ConfigEditor::RemoveTag(const NodeRef &tag) {
    EditResult r = Checked(tag, NodeKind::Tag);
    if (!r.done()) return r;
    // There is no Blocked step: a single tag goes at once, linked or not, with beforeRemoval
    // called before it is destroyed.
    if (beforeRemoval) beforeRemoval();
    auto &tags = core_.Groups()[static_cast<size_t>(tag.a)]->vOPC_Tags;
    const int pos = PositionOf(core_.ConfigTreeModel(), tag);
    tags.erase(tags.begin() + tag.b);
    EraseNode(pos);
    core_.SetChanged(true);
    return r;
}

const CDivObj *ConfigEditor::SourceDevice(int port, int dev, const std::vector<int> &sigs) const {
    if (!Exists({NodeKind::Device, port, dev})) return nullptr;
    const CDivObj &d = *core_.Ports()[static_cast<size_t>(port)]->vCDivObj[static_cast<size_t>(dev)];
    // The usable count is the smaller of SigCount (a negative count taken as 0) and pSigInfo's
    // size, so any index passed here is valid for pSigInfo: SigCount 10 with 8 infos allows 0 to
    // 7.
    const size_t sigCount = std::min(static_cast<size_t>(std::max(d.SigCount, 0)), d.pSigInfo.size());
    for (int sig : sigs)
        if (!In(sig, sigCount)) return nullptr;
    return &d;
}

EditResult ConfigEditor::LinkTag(const NodeRef &tag, int port, int dev, int sig) {
    EditResult r = Checked(tag, NodeKind::Tag);
    if (!r.done()) return r;
    // Failed when the device or the signal is missing; the tag is then left exactly as it was.
    const CDivObj *d = SourceDevice(port, dev, {sig});
    if (!d) {
        r.status = EditStatus::Failed;
        return r;
    }
    COPC_Tag_Obj &t = *core_.Groups()[static_cast<size_t>(tag.a)]->vOPC_Tags[static_cast<size_t>(tag.b)];
    // Bound: the signal's positions, type and name; Linked; FullName.
    t.Link(port, dev, sig, d->pSigInfo[static_cast<size_t>(sig)]);
    ConfigTree &tree = core_.ConfigTreeModel();
    // The node takes the name that Link gave the tag.
    tree[static_cast<size_t>(PositionOf(tree, tag))].text = t.Name;
    core_.SetChanged(true);
    return r;
}

EditResult ConfigEditor::AddLinkedTags(const NodeRef &group, int port, int dev, const std::vector<int> &sigs) {
    EditResult r = Checked(group, NodeKind::Group);
    if (!r.done()) return r;
    // All signals are checked before any tag is made, so a bad index adds no tag at all.
    const CDivObj *d = SourceDevice(port, dev, sigs);
    if (!d) {
        r.status = EditStatus::Failed;
        return r;
    }
    COPC_Tags_Group &g = *core_.Groups()[static_cast<size_t>(group.a)];
    // Taken once: each AppendChild inserts after the group's subtree, so the group's own position
    // never moves during the loop.
    const int groupPos = PositionOf(core_.ConfigTreeModel(), group);
    for (int sig : sigs) {
        // As AddTag does: defaults, the group's name, appended to the group,
        // its node the group node's last child; then bound and named.
        auto created = std::make_unique<COPC_Tag_Obj>();
        created->SetGroupName(g.Name);
        created->Link(port, dev, sig, d->pSigInfo[static_cast<size_t>(sig)]);
        g.vOPC_Tags.push_back(std::move(created));
        AppendChild(groupPos, {2, g.vOPC_Tags.back()->Name});
    }
    core_.SetChanged(true);
    return r;
}

EditResult ConfigEditor::UnlinkTag(const NodeRef &tag) {
    EditResult r = Checked(tag, NodeKind::Tag);
    if (!r.done()) return r;
    COPC_Tag_Obj &t = *core_.Groups()[static_cast<size_t>(tag.a)]->vOPC_Tags[static_cast<size_t>(tag.b)];
    // Unlike UnlinkTags, the name is replaced as well, in the tag and in its node.
    t.PortIdx = t.DevIdx = t.SigIdx = -1;
    t.Linked = false;
    t.SetName(kDetachedTag);
    ConfigTree &tree = core_.ConfigTreeModel();
    tree[static_cast<size_t>(PositionOf(tree, tag))].text = kDetachedTag;
    core_.SetChanged(true);
    return r;
}

// ---- renaming ----

EditResult ConfigEditor::BeginRename(const NodeRef &node) {
    if (!Editable()) return Result(EditStatus::Refused, node);
    // Only the kind is tested, not Exists. The flag is set before any rename is accepted, so a
    // rename that is never accepted still leaves it set.
    if (node.kind != NodeKind::Group && node.kind != NodeKind::Device && node.kind != NodeKind::Tag)
        return Result(EditStatus::Failed, node);
    core_.SetChanged(true);
    return Result(EditStatus::Done, node);
}

EditResult ConfigEditor::Rename(int pos, const std::string &text) {
    ConfigTree &tree = core_.ConfigTreeModel();
    // Out-of-range positions are Failed before NodeAt is asked, with an empty node in the result.
    if (pos < 0 || pos >= static_cast<int>(tree.size())) return Result(EditStatus::Failed);
    // The kind and the indices come from the tree position, not from the caller.
    const NodeRef ref = NodeAt(tree, pos);
    if (!Editable()) return Result(EditStatus::Refused, ref);
    std::string &node = tree[static_cast<size_t>(pos)].text;
    CAppCore::PortList &ports = core_.Ports();
    CAppCore::GroupList &groups = core_.Groups();
    const auto a = static_cast<size_t>(ref.a);
    const auto b = static_cast<size_t>(ref.b);
    switch (ref.kind) {
    case NodeKind::Tag:
        // The node always takes the text; the tag object only does when its indices are in range.
        node = text;
        if (In(ref.a, groups.size()) && In(ref.b, groups[a]->vOPC_Tags.size())) groups[a]->vOPC_Tags[b]->SetName(text);
        break;
    case NodeKind::Group:
        node = text;
        if (In(ref.a, groups.size())) {
            COPC_Tags_Group &g = *groups[a];
            // The group and each of its tags take the new group name.
            g.Name = text;
            for (auto &t : g.vOPC_Tags) t->SetGroupName(text);
        }
        break;
    case NodeKind::Device:
        // A device node changes only when the device exists. Its text is rebuilt by DeviceText, so
        // typed Pump[9] at address 4 shows Pump[4], and the address part cannot be renamed.
        if (In(ref.a, ports.size()) && In(ref.b, ports[a]->vCDivObj.size())) {
            CDivObj &dev = *ports[a]->vCDivObj[b];
            node = DeviceText(text, dev.Link.ModAddr);
            dev.Name = node;
        }
        break;
    default:
        node = text;  // shown; no object changes
        break;
    }
    core_.SetChanged(true);
    return Result(EditStatus::Done, ref);
}

// ---- all ----

EditResult ConfigEditor::Clear() {
    const NodeRef root{NodeKind::PortsRoot, -1, -1};
    if (!Editable()) return Result(EditStatus::Refused, root);
    // Teardown destroys every port and group, then ResetTree rebuilds the tree with its roots;
    // SetChanged is not called here.
    TearDownConfiguration(core_.Ports(), core_.Groups());
    core_.ResetTree();
    return Result(EditStatus::Done, root);
}
