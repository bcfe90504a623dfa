// The configuration tree's commands: the popup menu for the selected node,
// and for each of its items the dialog it needs, the configuration editor's
// operation, and the tree control shown from the editor's result.
#include <QMenu>
#include <QTreeWidget>

#include <string>
#include <utility>

#include "Config_rules.h"
#include "Faddingdev.h"
#include "Flinkopctag.h"
#include "Mainform.h"
#include "Pc_portoptions.h"
#include "dialogs.h"

namespace {

const char *const kCaption = "Marlin";

QString Q(const char *s) { return QString::fromUtf8(s); }

// Copies the dialog's fields into the editor's PortSettings. Speed goes from the dialog's signed
// int to uint32_t, the reverse of the cast in Menu_ChangePortClick.
PortSettings SettingsOf(const TfPC_port_options &dlg) {
    PortSettings s;
    s.COM_Num = dlg.COM_Num;
    s.Protocol = dlg.Protocol;
    s.Speed = static_cast<uint32_t>(dlg.Speed);
    s.Parity = dlg.Parity;
    s.StopBits = dlg.StopBits;
    s.WaitTime = dlg.WaitTime;
    s.GuardTime = dlg.GuardTime;
    s.DemoteAfter = dlg.DemoteAfter;
    s.DemotePeriod = dlg.DemotePeriod;
    return s;
}

}  // namespace

// Removal in two passes. The callback is first called unconfirmed, and only a Blocked result leads
// to the question; a Yes repeats the call with confirmed true. A done() result from either pass
// rebuilds the tree around the removed node.
void TF_MainForm::Remove(const std::function<EditResult(bool confirmed)> &removal) {
    EditResult r = removal(false);
    // Linked tags in the way: the removal goes on only when the operator
    // says so; Cancel, the default, keeps everything.
    if (r.status == EditStatus::Blocked && Dialogs().ask(MsgKind::Warning, BlockedRemovalText(r), kCaption,
                                                         Choice::YesCancel, Answer::Cancel) == Answer::Yes)
        r = removal(true);
    if (r.done()) RefreshTreeAfterRemoval(r.node);
}

// ---- popup ----

void TF_MainForm::ShowTreePopup(const QPoint &at) {
    // A right-click on an item selects it first, so the menu is built for the node under the
    // cursor. A click on empty space keeps the current selection.
    if (QTreeWidgetItem *item = TVBoardList->itemAt(at)) TVBoardList->setCurrentItem(item);
    PMTreePopup();
    // An empty menu, as in live mode or with no selection, is not shown at all.
    if (!PMTree->isEmpty()) PMTree->exec(TVBoardList->viewport()->mapToGlobal(at));
}

void TF_MainForm::PMTreePopup() {
    PMTree->clear();
    // Outside configuration-only mode the menu stays empty.
    if (!core.CfgModeOnly()) return;
    NodeRef ref;
    if (!Selected(ref)) return;
    // The keys that do the same on the tree are shown beside the items.
    const auto add = [this](const char *text, void (TF_MainForm::*handler)()) {
        // Shortcuts are chosen by matching the item's text, so changing a menu text changes which
        // key is shown beside it.
        QAction *a = PMTree->addAction(Q(text), this, handler);
        const std::string t = text;
        if (t == "Переименовать") a->setShortcut(QKeySequence(Qt::Key_F2));
        // A prefix test: any item whose text starts with "Удалить" gets the Delete key and a
        // separator above it.
        if (t.rfind("Удалить", 0) == 0) {
            a->setShortcut(QKeySequence::Delete);
            PMTree->insertSeparator(a);
        }
        a->setShortcutVisibleInContextMenu(true);
    };
    switch (ref.kind) {
    case NodeKind::PortsRoot:
        add("Добавить СОМ порт", &TF_MainForm::Menu_AddPortClick);  // "СОМ" in Cyrillic letters
        break;
    case NodeKind::TagsRoot: add("Добавить группу", &TF_MainForm::Menu_AddGroupClick); break;
    case NodeKind::Port:
        add("Изменить параметры порта", &TF_MainForm::Menu_ChangePortClick);
        add("Добавить устройство", &TF_MainForm::Menu_AddDivClick);
        add("Удалить порт", &TF_MainForm::Menu_DelPortClick);
        break;
    case NodeKind::Group:
        add("Добавить тэг", &TF_MainForm::Menu_AddTegClick);
        add("Добавить и привязать тэги", &TF_MainForm::Menu_AddLinkTagsClick);
        add("Удалить группу", &TF_MainForm::Menu_DelGroupClick);
        add("Переименовать", &TF_MainForm::Menu_EditTextClick);
        break;
    case NodeKind::Device:
        add("Переименовать", &TF_MainForm::Menu_EditTextClick);
        add("Настроить", &TF_MainForm::Menu_CfgDevClick);
        add("Удалить", &TF_MainForm::Menu_DelDevClick);
        break;
    case NodeKind::Tag:
        add("Установить источник", &TF_MainForm::Menu_LinkTagClick);
        add("Отсоединить", &TF_MainForm::Menu_UnLinkTagClick);
        add("Переименовать", &TF_MainForm::Menu_EditTextClick);
        add("Удалить", &TF_MainForm::Menu_DelTegClick);
        break;
    }
}

// ---- ports ----

void TF_MainForm::Menu_AddPortClick() {
    // The command is refused before any dialog opens when the editor is not editable.
    if (!editor_.Editable()) return;
    CreateDialogs();
    // Only the machine's ports no port of the configuration uses.
    PortOptions->offered = [this](const std::vector<int> &machine) { return FreeComPorts(core, machine); };
    if (!PortOptions->Run()) return;
    // A port that did not open is not added; the operator has been told why.
    const EditResult r = editor_.AddPort(SettingsOf(*PortOptions));
    // Only a done result expands the new port; a failed add leaves the tree as it was.
    if (r.done()) ExpandFully(r.node);
}

void TF_MainForm::Menu_ChangePortClick() {
    if (!editor_.Editable()) return;
    NodeRef ref;
    if (!SelectedOf(NodeKind::Port, ref)) return;
    // The index is valid here because SelectedOf has just checked through editor_.Exists that the
    // port exists. The dialog is then prefilled from this port's master settings.
    const CCOM_master &m = *std::as_const(core).Ports()[static_cast<size_t>(ref.a)]->pMaster;
    CreateDialogs();
    PortOptions->COM_Num = m.COM_Num;
    PortOptions->Protocol = m.Protocol;
    PortOptions->Speed = static_cast<int32_t>(m.Speed);
    PortOptions->Parity = m.Parity;
    PortOptions->StopBits = m.StopBits;
    PortOptions->WaitTime = m.WaitTime;
    PortOptions->GuardTime = m.GuardTime;
    PortOptions->DemoteAfter = m.DemoteAfter;
    PortOptions->DemotePeriod = m.DemotePeriod;
    const int keep = m.COM_Num;
    // The port's own number stays on offer, so the operator can keep it while changing other
    // settings.
    PortOptions->offered = [this, keep](const std::vector<int> &machine) { return FreeComPorts(core, machine, keep); };
    if (!PortOptions->Run()) return;
    // Failed: the port did not open again, but it has taken the settings.
    const EditResult r = editor_.ChangePort(ref, SettingsOf(*PortOptions));
    // Both done and failed results redraw the tree; only Refused leaves it alone.
    if (r.status != EditStatus::Refused) RefreshTree();
}

void TF_MainForm::Menu_DelPortClick() {
    const NodeRef ref = SelectedOrRoot();
    // The reference is captured by value, so both passes of Remove act on the same node.
    Remove([this, ref](bool confirmed) { return editor_.RemovePort(ref, confirmed); });
}

// ---- devices ----

void TF_MainForm::Menu_AddDivClick() {
    if (!editor_.Editable()) return;
    NodeRef ref;
    if (!SelectedOf(NodeKind::Port, ref)) return;
    // When core.pDLLsParam is null, the command returns before any dialog is created.
    if (!core.pDLLsParam) return;
    CreateDialogs();
    // The dialog selects the plug-in in the registry.
    if (!AddingDev->Run()) return;
    // Only the port reference is passed; the device comes from the dialog's choice.
    const EditResult r = editor_.AddDevice(ref);
    if (r.done()) ExpandFully(r.node);
}

void TF_MainForm::Menu_CfgDevClick() {
    // SelectedOrRoot gives a default NodeRef when nothing is selected, and the editor decides
    // whether that names a device.
    if (editor_.ConfigureDevice(SelectedOrRoot()).done()) RefreshTree();
}

void TF_MainForm::Menu_DelDevClick() {
    const NodeRef ref = SelectedOrRoot();
    Remove([this, ref](bool confirmed) { return editor_.RemoveDevice(ref, confirmed); });
}

// ---- groups ----

void TF_MainForm::Menu_AddGroupClick() {
    // No selection is needed, since AddGroup takes no node.
    const EditResult r = editor_.AddGroup();
    if (r.done()) ExpandFully(r.node);
}

void TF_MainForm::Menu_DelGroupClick() {
    const NodeRef ref = SelectedOrRoot();
    Remove([this, ref](bool confirmed) { return editor_.RemoveGroup(ref, confirmed); });
}

// ---- tags ----

void TF_MainForm::Menu_AddTegClick() {
    const EditResult r = editor_.AddTag(SelectedOrRoot());
    if (r.done()) ExpandFully(r.node);
}

void TF_MainForm::Menu_AddLinkTagsClick() {
    if (!editor_.Editable()) return;
    NodeRef ref;
    if (!SelectedOf(NodeKind::Group, ref)) return;
    CreateDialogs();
    // LinkExisting false with TagIdx -1 sets the dialog up to create new tags in group ref.a.
    LinkOPCTag->LinkExisting = false;
    LinkOPCTag->GroupIdx = ref.a;
    LinkOPCTag->TagIdx = -1;
    // Accepted: the dialog has added the tags through the editor.
    if (LinkOPCTag->Run())
        ExpandFully(ref);
    else
        RefreshTree();
}

void TF_MainForm::Menu_LinkTagClick() {
    if (!editor_.Editable()) return;
    NodeRef ref;
    if (!SelectedOf(NodeKind::Tag, ref)) return;
    CreateDialogs();
    LinkOPCTag->LinkExisting = true;
    LinkOPCTag->GroupIdx = ref.a;
    LinkOPCTag->TagIdx = ref.b;
    LinkOPCTag->Run();  // accepted: the dialog has linked the tag through the editor
    // The tree is redrawn whether or not the dialog was accepted.
    RefreshTree();
}

void TF_MainForm::Menu_UnLinkTagClick() {
    if (editor_.UnlinkTag(SelectedOrRoot()).done()) RefreshTree();
}

void TF_MainForm::Menu_DelTegClick() {
    const NodeRef ref = SelectedOrRoot();
    // The confirmation flag is ignored, since RemoveTag takes only the node.
    Remove([this, ref](bool) { return editor_.RemoveTag(ref); });
}

// ---- rename ----

void TF_MainForm::Menu_EditTextClick() {
    // BeginRename decides whether the selected node may be renamed; only then is the item made
    // editable.
    if (!editor_.BeginRename(SelectedOrRoot()).done()) return;
    QTreeWidgetItem *item = TVBoardList->currentItem();
    // Editable only until the edit ends: the next rebuild makes fresh,
    // read-only items.
    item->setFlags(item->flags() | Qt::ItemIsEditable);
    // This opens the delegate's line editor in column 0. The outcome arrives later through
    // TVBoardListEdited or TVBoardListEditCancelled.
    TVBoardList->editItem(item, 0);
}

void TF_MainForm::TVBoardListEdited(int pos, const std::string &text) {
    // pos is the model position stored on the edited item, not a NodeRef.
    if (editor_.Rename(pos, text).done()) RefreshTree();
}

// Cancelling rebuilds the tree, so the item loses the editable flag set by Menu_EditTextClick.
void TF_MainForm::TVBoardListEditCancelled() { RefreshTree(); }

// ---- desktop keys ----

void TF_MainForm::DeleteSelected() {
    NodeRef ref;
    if (!Selected(ref)) return;
    // The Delete key maps onto the same handlers as the popup's removal items. The two root nodes
    // have no removal.
    switch (ref.kind) {
    case NodeKind::Port: Menu_DelPortClick(); break;
    case NodeKind::Device: Menu_DelDevClick(); break;
    case NodeKind::Group: Menu_DelGroupClick(); break;
    case NodeKind::Tag: Menu_DelTegClick(); break;
    case NodeKind::PortsRoot:
    case NodeKind::TagsRoot: break;
    }
}

void TF_MainForm::OpenSelected() {
    NodeRef ref;
    if (!Selected(ref)) return;
    // Opening a node runs its main command: port settings, device set-up, group rename or tag
    // linking.
    switch (ref.kind) {
    case NodeKind::Port: Menu_ChangePortClick(); break;
    case NodeKind::Device: Menu_CfgDevClick(); break;
    case NodeKind::Group: Menu_EditTextClick(); break;
    case NodeKind::Tag: Menu_LinkTagClick(); break;
    case NodeKind::PortsRoot:
    case NodeKind::TagsRoot: break;
    }
}
