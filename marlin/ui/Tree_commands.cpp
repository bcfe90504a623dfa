// The configuration tree's commands: the popup menu for the selected node
// and what each of its items does to the core's objects and tree model.
// Objects are found through node positions; an object and its node are
// added and removed together, so the two stay aligned.
#include <QMenu>
#include <QTreeWidget>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "Faddingdev.h"
#include "Flinkopctag.h"
#include "Mainform.h"
#include "Pc_portoptions.h"
#include "dialogs.h"

namespace {

const char *const kCaption = "Marlin";
const char *const kNewGroup = "Новая группа";
const char *const kNewTag = "Новый тэг ";
const char *const kDetachedTag = "Отсоединённый тег";
const std::string kPortHasTags = "К удаляемому порту, подключены теги!\n"
                                 "Для удаления порта, предварительно\n"
                                 "отсоедините или удалите следующие теги:\n\n";
const std::string kDeviceHasTags = "К удаляемому устройству, подключены теги!\n"
                                   "Для удаления устройства, предварительно\n"
                                   "отсоедините или удалите следующие теги:\n\n";

QString Q(const char *s) { return QString::fromUtf8(s); }

// A device's node text: the name up to its first "[" (all of it when that
// part is empty), then the bus address in brackets.
std::string DeviceText(const std::string &typed, int32_t addr) {
    std::string name = typed.substr(0, typed.find('['));
    if (name.empty()) name = typed;
    return name + "[" + std::to_string(addr) + "]";
}

// The full names of the tags linked to device dev of port port, in group
// and tag order.
std::vector<std::string> LinkedTags(const CAppCore &core, int port, int dev) {
    std::vector<std::string> names;
    for (const auto &g : core.vOPC_Groups)
        for (const auto &t : g->vOPC_Tags)
            if (t->Linked && t->PortIdx == port && t->DevIdx == dev) names.push_back(t->FullName);
    return names;
}

// Every node below the one at pos (its descendants) in the model.
int Descendants(const ConfigTree &tree, int pos) {
    const int level = tree[static_cast<size_t>(pos)].level;
    int i = pos + 1;
    while (i < static_cast<int>(tree.size()) && tree[static_cast<size_t>(i)].level > level) ++i;
    return i - pos - 1;
}

void EraseNode(ConfigTree &tree, int pos) {
    const auto first = tree.begin() + pos;
    tree.erase(first, first + 1 + Descendants(tree, pos));
}

}  // namespace

int TF_MainForm::AppendChild(int parent, TreeNode node) {
    const int at = parent + 1 + Descendants(core.Tree, parent);
    core.Tree.insert(core.Tree.begin() + at, std::move(node));
    return at;
}

void TF_MainForm::RenumberAfterPortRemoval(int port) {
    for (auto &g : core.vOPC_Groups)
        for (auto &t : g->vOPC_Tags)
            if (t->PortIdx > port) --t->PortIdx;
}

void TF_MainForm::RenumberAfterDeviceRemoval(int port, int dev) {
    for (auto &g : core.vOPC_Groups)
        for (auto &t : g->vOPC_Tags)
            if (t->PortIdx == port && t->DevIdx > dev) --t->DevIdx;
}

// ---- popup ----

void TF_MainForm::ShowTreePopup(const QPoint &at) {
    if (QTreeWidgetItem *item = TVBoardList->itemAt(at)) TVBoardList->setCurrentItem(item);
    PMTreePopup();
    if (!PMTree->isEmpty()) PMTree->exec(TVBoardList->viewport()->mapToGlobal(at));
}

void TF_MainForm::PMTreePopup() {
    PMTree->clear();
    if (!core.CfgModeOnly()) return;
    NodeRef ref;
    if (!Selected(ref)) return;
    const auto add = [this](const char *text, void (TF_MainForm::*handler)()) {
        PMTree->addAction(Q(text), this, handler);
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
    if (!core.CfgModeOnly()) return;
    CreateDialogs();
    if (!PortOptions->Run()) return;
    auto port = std::make_unique<CCOM_Obj>();
    CCOM_master &m = *port->pMaster;
    m.COM_Num = PortOptions->COM_Num;
    m.Protocol = PortOptions->Protocol;
    m.Speed = static_cast<uint32_t>(PortOptions->Speed);
    m.Parity = PortOptions->Parity;
    m.StopBits = PortOptions->StopBits;
    m.WaitTime = PortOptions->WaitTime;
    if (!m.Open()) return;  // the operator has been told why; nothing is added
    core.vCOM_Objects.push_back(std::move(port));
    AppendChild(RootIndex(core.Tree, 0), {1, "COM" + std::to_string(m.COM_Num)});
    core.CfgChanged = true;
    ExpandFully({NodeKind::PortsRoot, -1, -1});
}

void TF_MainForm::Menu_ChangePortClick() {
    if (!core.CfgModeOnly()) return;
    NodeRef ref;
    int pos = -1;
    if (!SelectedOf(NodeKind::Port, ref, pos)) return;
    CCOM_master &m = *core.vCOM_Objects[static_cast<size_t>(ref.a)]->pMaster;
    CreateDialogs();
    PortOptions->COM_Num = m.COM_Num;
    PortOptions->Protocol = m.Protocol;
    PortOptions->Speed = static_cast<int32_t>(m.Speed);
    PortOptions->Parity = m.Parity;
    PortOptions->StopBits = m.StopBits;
    PortOptions->WaitTime = m.WaitTime;
    if (!PortOptions->Run()) return;
    m.SuspendReadThread();
    m.Close();
    m.COM_Num = PortOptions->COM_Num;
    m.Protocol = PortOptions->Protocol;
    m.Speed = static_cast<uint32_t>(PortOptions->Speed);
    m.Parity = PortOptions->Parity;
    m.StopBits = PortOptions->StopBits;
    m.WaitTime = PortOptions->WaitTime;
    core.Tree[static_cast<size_t>(pos)].text = "COM" + std::to_string(m.COM_Num);
    // A failure has been reported; the port keeps its settings and its
    // place and stays closed.
    m.Open();
    core.CfgChanged = true;
    RefreshTree();
}

void TF_MainForm::Menu_DelPortClick() {
    if (!core.CfgModeOnly()) return;
    NodeRef ref;
    int pos = -1;
    if (!SelectedOf(NodeKind::Port, ref, pos)) return;
    CCOM_Obj &port = *core.vCOM_Objects[static_cast<size_t>(ref.a)];
    // Every device up to the first one with linked tags, then those tags.
    std::vector<std::string> report;
    for (size_t d = 0; d < port.vCDivObj.size(); ++d) {
        report.push_back(port.vCDivObj[d]->Name);
        const std::vector<std::string> tags = LinkedTags(core, ref.a, static_cast<int>(d));
        if (tags.empty()) continue;
        report.insert(report.end(), tags.begin(), tags.end());
        std::string text = kPortHasTags;
        for (const std::string &line : report) text += line + "\n";
        Dialogs().message(MsgKind::Warning, text, kCaption);
        return;
    }
    if (Details) Details->StopTimers();
    port.pMaster->SuspendReadThread();
    port.pMaster->Close();
    core.vCOM_Objects.erase(core.vCOM_Objects.begin() + ref.a);
    EraseNode(core.Tree, pos);
    // The ports behind move up: their tags follow them.
    RenumberAfterPortRemoval(ref.a);
    core.CfgChanged = true;
    RefreshTreeAfterRemoval(ref);
}

// ---- devices ----

void TF_MainForm::Menu_AddDivClick() {
    if (!core.CfgModeOnly()) return;
    NodeRef ref;
    int pos = -1;
    if (!SelectedOf(NodeKind::Port, ref, pos)) return;
    if (!core.pDLLsParam) return;
    CreateDialogs();
    if (!AddingDev->Run()) return;
    CCOM_Obj &port = *core.vCOM_Objects[static_cast<size_t>(ref.a)];
    auto dev = std::make_unique<CDivObj>();
    sCOM_Link_dll link{};
    link.ModAddr = 255;
    link.COMNum = port.pMaster->COM_Num;
    link.pSend = port.pMaster->pSend;
    link.pReceipt = port.pMaster->pReceipt;
    if (!core.pDLLsParam->BindDevice(*dev)) return;
    dev->Name += "[255]";
    if (!dev->Attach(link)) return;  // refused; the operator has been told
    port.vCDivObj.push_back(std::move(dev));
    AppendChild(pos, {2, port.vCDivObj.back()->Name});
    core.CfgChanged = true;
    ExpandFully(ref);
}

void TF_MainForm::Menu_CfgDevClick() {
    if (!core.CfgModeOnly()) return;
    NodeRef ref;
    int pos = -1;
    if (!SelectedOf(NodeKind::Device, ref, pos)) return;
    auto &devices = core.vCOM_Objects[static_cast<size_t>(ref.a)]->vCDivObj;
    CDivObj &dev = *devices[static_cast<size_t>(ref.b)];
    if (!dev.Binding.fnShowConfigWindow) return;
    const int32_t oldAddr = dev.Link.ModAddr;
    // The driver's own window, modal; it may change the address in Link.
    if (dev.Binding.fnShowConfigWindow(dev.param, 0, 0) == 1) {
        std::string &text = core.Tree[static_cast<size_t>(pos)].text;
        text = DeviceText(text, dev.Link.ModAddr);
        dev.Name = text;
    }
    if (dev.Link.ModAddr != oldAddr) core.CfgChanged = true;
    RefreshTree();
}

void TF_MainForm::Menu_DelDevClick() {
    if (!core.CfgModeOnly()) return;
    NodeRef ref;
    int pos = -1;
    if (!SelectedOf(NodeKind::Device, ref, pos)) return;
    auto &devices = core.vCOM_Objects[static_cast<size_t>(ref.a)]->vCDivObj;
    const std::vector<std::string> tags = LinkedTags(core, ref.a, ref.b);
    if (!tags.empty()) {
        std::string text = kDeviceHasTags;
        for (const std::string &name : tags) text += name + "\n";
        Dialogs().message(MsgKind::Warning, text, kCaption);
        return;
    }
    if (Details) Details->StopTimers();
    devices.erase(devices.begin() + ref.b);
    EraseNode(core.Tree, pos);
    // The devices behind move up: their tags follow them.
    RenumberAfterDeviceRemoval(ref.a, ref.b);
    core.CfgChanged = true;
    RefreshTreeAfterRemoval(ref);
}

// ---- groups ----

void TF_MainForm::Menu_AddGroupClick() {
    if (!core.CfgModeOnly()) return;
    auto group = std::make_unique<COPC_Tags_Group>();
    group->Name = kNewGroup;
    AppendChild(RootIndex(core.Tree, 1), {1, kNewGroup});
    core.vOPC_Groups.push_back(std::move(group));
    core.CfgChanged = true;
    ExpandFully({NodeKind::TagsRoot, -1, -1});
}

void TF_MainForm::Menu_DelGroupClick() {
    if (!core.CfgModeOnly()) return;
    NodeRef ref;
    int pos = -1;
    if (!SelectedOf(NodeKind::Group, ref, pos)) return;
    if (Details) Details->StopTimers();
    core.vOPC_Groups.erase(core.vOPC_Groups.begin() + ref.a);
    EraseNode(core.Tree, pos);
    core.CfgChanged = true;
    RefreshTreeAfterRemoval(ref);
}

// ---- tags ----

void TF_MainForm::Menu_AddTegClick() {
    if (!core.CfgModeOnly()) return;
    NodeRef ref;
    int pos = -1;
    if (!SelectedOf(NodeKind::Group, ref, pos)) return;
    COPC_Tags_Group &group = *core.vOPC_Groups[static_cast<size_t>(ref.a)];
    auto tag = std::make_unique<COPC_Tag_Obj>();
    tag->SetGroupName(group.Name);
    group.vOPC_Tags.push_back(std::move(tag));
    // Only the node says "Новый тэг "; the tag keeps its default name.
    AppendChild(pos, {2, kNewTag});
    core.CfgChanged = true;
    ExpandFully(ref);
}

void TF_MainForm::Menu_AddLinkTagsClick() {
    if (!core.CfgModeOnly()) return;
    NodeRef ref;
    int pos = -1;
    if (!SelectedOf(NodeKind::Group, ref, pos)) return;
    CreateDialogs();
    LinkOPCTag->LinkExisting = false;
    LinkOPCTag->GroupIdx = ref.a;
    LinkOPCTag->TagIdx = -1;
    if (LinkOPCTag->Run()) {
        core.CfgChanged = true;
        ExpandFully(ref);
    } else {
        RefreshTree();
    }
}

void TF_MainForm::Menu_LinkTagClick() {
    if (!core.CfgModeOnly()) return;
    NodeRef ref;
    int pos = -1;
    if (!SelectedOf(NodeKind::Tag, ref, pos)) return;
    CreateDialogs();
    LinkOPCTag->LinkExisting = true;
    LinkOPCTag->GroupIdx = ref.a;
    LinkOPCTag->TagIdx = ref.b;
    if (LinkOPCTag->Run()) core.CfgChanged = true;
    RefreshTree();
}

void TF_MainForm::Menu_UnLinkTagClick() {
    if (!core.CfgModeOnly()) return;
    NodeRef ref;
    int pos = -1;
    if (!SelectedOf(NodeKind::Tag, ref, pos)) return;
    auto &tags = core.vOPC_Groups[static_cast<size_t>(ref.a)]->vOPC_Tags;
    COPC_Tag_Obj &tag = *tags[static_cast<size_t>(ref.b)];
    tag.PortIdx = tag.DevIdx = tag.SigIdx = -1;
    tag.Linked = false;
    tag.SetName(kDetachedTag);
    core.Tree[static_cast<size_t>(pos)].text = kDetachedTag;
    core.CfgChanged = true;
    RefreshTree();
}

void TF_MainForm::Menu_DelTegClick() {
    if (!core.CfgModeOnly()) return;
    NodeRef ref;
    int pos = -1;
    if (!SelectedOf(NodeKind::Tag, ref, pos)) return;
    auto &tags = core.vOPC_Groups[static_cast<size_t>(ref.a)]->vOPC_Tags;
    if (Details) Details->StopTimers();
    tags.erase(tags.begin() + ref.b);
    EraseNode(core.Tree, pos);
    core.CfgChanged = true;
    RefreshTreeAfterRemoval(ref);
}

// ---- rename ----

void TF_MainForm::Menu_EditTextClick() {
    if (!core.CfgModeOnly()) return;
    NodeRef ref;
    if (!Selected(ref)) return;
    if (ref.kind != NodeKind::Group && ref.kind != NodeKind::Device && ref.kind != NodeKind::Tag) return;
    QTreeWidgetItem *item = TVBoardList->currentItem();
    // Editable only until the edit ends: the next rebuild makes fresh,
    // read-only items.
    item->setFlags(item->flags() | Qt::ItemIsEditable);
    core.CfgChanged = true;
    TVBoardList->editItem(item, 0);
}

void TF_MainForm::TVBoardListEdited(int pos, const std::string &text) {
    if (pos < 0 || pos >= static_cast<int>(core.Tree.size())) return;
    const NodeRef ref = NodeAt(core.Tree, pos);
    std::string &node = core.Tree[static_cast<size_t>(pos)].text;
    const auto a = static_cast<size_t>(ref.a);
    const auto b = static_cast<size_t>(ref.b);
    switch (ref.kind) {
    case NodeKind::Tag:
        node = text;
        if (ref.a >= 0 && a < core.vOPC_Groups.size() && b < core.vOPC_Groups[a]->vOPC_Tags.size())
            core.vOPC_Groups[a]->vOPC_Tags[b]->SetName(text);
        break;
    case NodeKind::Group:
        node = text;
        if (ref.a >= 0 && a < core.vOPC_Groups.size()) {
            COPC_Tags_Group &g = *core.vOPC_Groups[a];
            g.Name = text;
            for (auto &t : g.vOPC_Tags) t->SetGroupName(text);
        }
        break;
    case NodeKind::Device:
        if (ref.a >= 0 && a < core.vCOM_Objects.size() && b < core.vCOM_Objects[a]->vCDivObj.size()) {
            CDivObj &dev = *core.vCOM_Objects[a]->vCDivObj[b];
            node = DeviceText(text, dev.Link.ModAddr);
            dev.Name = node;
        }
        break;
    default:
        node = text;  // shown; no object changes
        break;
    }
    core.CfgChanged = true;
    RefreshTree();
}

void TF_MainForm::TVBoardListEditCancelled() { RefreshTree(); }
