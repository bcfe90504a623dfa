// The tree control as a view of the core's tree model: the rebuild that
// keeps expansion and selection, the tag colours, the in-place
// rename editor and its bracket filter.
#include <QKeyEvent>
#include <QMouseEvent>
#include <QLineEdit>
#include <QStyledItemDelegate>
#include <QTreeWidget>

#include <utility>

#include "Mainform.h"

namespace {

constexpr int kPosRole = Qt::UserRole;      // the node's absolute position in the model
constexpr int kTagRole = Qt::UserRole + 1;  // tag nodes: TagShade + 1
// The node's objects as they were when the control was built, so that
// expansion and selection survive a change of the model.
constexpr int kKindRole = Qt::UserRole + 2;
// These roles hold ref.a and ref.b, beside the kind in kKindRole.
constexpr int kARole = Qt::UserRole + 3;
constexpr int kBRole = Qt::UserRole + 4;

// Maps a shade constant to its colour; an unknown shade yields an invalid QColor.
QColor ShadeColour(int shade) {
    switch (shade) {
    case kShadeLinked: return TagNodeColour(true, false);
    case kShadeUnlinked: return TagNodeColour(false, false);
    case kShadeGood: return TagValueColour(ValueState::Good);
    case kShadeBad: return TagValueColour(ValueState::Bad);
    case kShadeNeverRead: return TagValueColour(ValueState::NeverRead);
    }
    return {};
}

// Reads back the NodeRef stored at build time rather than recomputing it from the model, so after
// a change it may name an object that has since moved.
NodeRef StoredRef(const QTreeWidgetItem &item) {
    return {static_cast<NodeKind>(item.data(0, kKindRole).toInt()), item.data(0, kARole).toInt(),
            item.data(0, kBRole).toInt()};
}

// Paints tag nodes in their colours and hands accepted renames to the window.
class TreeDelegate : public QStyledItemDelegate {
public:
    // A closeEditor with RevertModelCache means the edit was abandoned, and it queues
    // TVBoardListEditCancelled on the form.
    explicit TreeDelegate(TF_MainForm *form) : QStyledItemDelegate(form), form_(form) {
        connect(this, &QAbstractItemDelegate::closeEditor, form,
                [form](QWidget *, QAbstractItemDelegate::EndEditHint hint) {
                    if (hint == QAbstractItemDelegate::RevertModelCache)
                        QMetaObject::invokeMethod(form, &TF_MainForm::TVBoardListEditCancelled, Qt::QueuedConnection);
                });
    }

    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &, const QModelIndex &) const override {
        auto *editor = new QLineEdit(parent);
        editor->setObjectName("TVBoardListEditor");
        // The form filters this editor's key presses and recognises it by the object name set
        // above.
        editor->installEventFilter(form_);  // the bracket filter
        return editor;
    }

    // The model is left untouched. The new text and the stored position go to the form, which
    // renames through the editor and rebuilds.
    void setModelData(QWidget *editor, QAbstractItemModel *, const QModelIndex &index) const override {
        const int pos = index.data(kPosRole).toInt();
        const std::string text = static_cast<QLineEdit *>(editor)->text().toStdString();
        // The tree is rebuilt by the rename: not while the view still
        // finishes the edit.
        TF_MainForm *form = form_;
        QMetaObject::invokeMethod(
            form, [form, pos, text] { form->TVBoardListEdited(pos, text); }, Qt::QueuedConnection);
    }

protected:
    void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override {
        QStyledItemDelegate::initStyleOption(option, index);
        // kTagRole holds shade + 1, so 0 (no data) marks a node that is not a tag, which keeps the
        // default palette.
        const int tag = index.data(kTagRole).toInt();
        if (tag == 0) return;
        option->palette.setColor(QPalette::Text, ShadeColour(tag - 1));
        // Selected tag text is drawn in TagNodeColour(true, true), which is white.
        option->palette.setColor(QPalette::HighlightedText, TagNodeColour(true, true));
    }

private:
    TF_MainForm *form_;
};

}  // namespace

// selected takes precedence over linked: a selected node is white whether linked or not.
QColor TagNodeColour(bool linked, bool selected) {
    if (selected) return QColor(255, 255, 255);
    return linked ? QColor(0, 128, 0) : QColor(255, 0, 0);
}

QColor TagValueColour(ValueState state) {
    switch (state) {
    case ValueState::Good: return TagNodeColour(true, false);
    case ValueState::Bad: return TagNodeColour(false, false);
    case ValueState::NeverRead: return QColor(128, 128, 128);
    }
    return {};
}

// Returns -1 for items never given a shade, because missing data reads as 0.
int TreeTagShade(QTreeWidgetItem &item) { return item.data(0, kTagRole).toInt() - 1; }

void SetTreeTagShade(QTreeWidgetItem &item, int shade) {
    // Skips the write when the shade is unchanged, so repeated refreshes do not touch items that
    // stay the same.
    if (item.data(0, kTagRole).toInt() == shade + 1) return;
    item.setData(0, kTagRole, shade + 1);
    item.setForeground(0, ShadeColour(shade));
}

NodeRef TreeItemRef(const QTreeWidgetItem &item) { return StoredRef(item); }

// Keys keep only the kind and the first index, so devices (Device, 2, 5) and (Device, 2, 6) share
// the key (Device, 2).
TF_MainForm::Key TF_MainForm::KeyOf(const NodeRef &ref) { return {static_cast<int>(ref.kind), ref.a}; }

std::set<TF_MainForm::Key> TF_MainForm::ExpandedKeys() const {
    std::set<Key> keys;
    for (QTreeWidgetItemIterator it(TVBoardList); *it; ++it)
        if ((*it)->isExpanded()) keys.insert(KeyOf(StoredRef(**it)));
    return keys;
}

void TF_MainForm::RebuildTree(const std::set<Key> &expanded, const NodeRef *select) {
    // The delegate is installed on the first rebuild that finds no TreeDelegate in place; later
    // rebuilds keep it.
    if (!TVBoardList->itemDelegate() || !dynamic_cast<TreeDelegate *>(TVBoardList->itemDelegate()))
        TVBoardList->setItemDelegate(new TreeDelegate(this));
    // Signals stay blocked while the control is cleared and refilled, so selection handlers never
    // see a half-built tree.
    const QSignalBlocker block(TVBoardList);
    TVBoardList->clear();
    QTreeWidgetItem *root = nullptr;
    QTreeWidgetItem *mid = nullptr;
    std::vector<QTreeWidgetItem *> items;
    const CAppCore &view = core;
    const ConfigTree &tree = view.ConfigTreeModel();
    for (int pos = 0; pos < static_cast<int>(tree.size()); ++pos) {
        const TreeNode &node = tree[static_cast<size_t>(pos)];
        QTreeWidgetItem *item = nullptr;
        // Nodes arrive in model order with a level, and each becomes a child of the latest item
        // one level up. A level-1 node with no root yet goes to the top, and a deeper node with no
        // level-1 item yet goes under the root.
        if (node.level == 0 || !root) {
            item = new QTreeWidgetItem(TVBoardList);
            root = item;
            // A new root resets mid, so a deeper node never lands under the previous root's
            // children.
            mid = nullptr;
        } else if (node.level == 1 || !mid) {
            item = new QTreeWidgetItem(root);
            mid = item;
        } else {
            item = new QTreeWidgetItem(mid);
        }
        item->setText(0, QString::fromStdString(node.text));
        item->setData(0, kPosRole, pos);
        const NodeRef ref = NodeAt(tree, pos);
        item->setData(0, kKindRole, static_cast<int>(ref.kind));
        item->setData(0, kARole, ref.a);
        item->setData(0, kBRole, ref.b);
        // Only tags whose group and tag indices exist get a shade; the rest keep the default
        // colour.
        if (ref.kind == NodeKind::Tag && ref.a >= 0 && static_cast<size_t>(ref.a) < view.Groups().size()) {
            const auto &tags = view.Groups()[static_cast<size_t>(ref.a)]->vOPC_Tags;
            if (static_cast<size_t>(ref.b) < tags.size()) {
                const bool linked = tags[static_cast<size_t>(ref.b)]->Linked;
                SetTreeTagShade(*item, linked ? kShadeLinked : kShadeUnlinked);
            }
        }
        items.push_back(item);
    }
    // Expansion is restored only after every item exists.
    for (int pos = 0; pos < static_cast<int>(items.size()); ++pos)
        if (expanded.count(KeyOf(NodeAt(tree, pos)))) items[static_cast<size_t>(pos)]->setExpanded(true);
    if (select) {
        const int pos = PositionOf(tree, *select);
        // A select that no longer names a node selects nothing in this call.
        if (pos >= 0) TVBoardList->setCurrentItem(items[static_cast<size_t>(pos)]);
    }
    // Health icons are reapplied because the fresh items start without icons.
    RefreshHealth();
}

void TF_MainForm::RefreshTree() {
    NodeRef sel;
    // Selection and expansion are read before RebuildTree clears the control.
    const bool has = Selected(sel);
    RebuildTree(ExpandedKeys(), has ? &sel : nullptr);
    ShowDetails();
}

void TF_MainForm::RefreshTreeAfterRemoval(const NodeRef &removed) {
    std::set<Key> keys;
    // Keys in the removed port's or group's own list are renumbered. For example, removing group 2
    // drops (Group, 2) and turns (Group, 4) into (Group, 3). Device and tag keys stay unchanged.
    for (Key k : ExpandedKeys()) {
        const bool sameList = (removed.kind == NodeKind::Port && k.first == static_cast<int>(NodeKind::Port)) ||
                              (removed.kind == NodeKind::Group && k.first == static_cast<int>(NodeKind::Group));
        if (sameList && k.second == removed.a) continue;
        if (sameList && k.second > removed.a) --k.second;
        keys.insert(k);
    }
    // The selection moves to the removed node's parent.
    NodeRef parent;
    switch (removed.kind) {
    case NodeKind::Port: parent.kind = NodeKind::PortsRoot; break;
    case NodeKind::Group: parent.kind = NodeKind::TagsRoot; break;
    case NodeKind::Device: parent = {NodeKind::Port, removed.a, -1}; break;
    case NodeKind::Tag: parent = {NodeKind::Group, removed.a, -1}; break;
    // Roots have no parent, so they are reselected as they are.
    default: parent = removed; break;
    }
    RebuildTree(keys, &parent);
    ShowDetails();
}

void TF_MainForm::ExpandAll() {
    RefreshTree();
    // RefreshTree runs first so that expandAll acts on the rebuilt items.
    TVBoardList->expandAll();
}

void TF_MainForm::ExpandFully(const NodeRef &ref) {
    // The rebuild gives a just-added node its item. After it, the node and its direct children are
    // expanded, but not deeper levels.
    RefreshTree();
    const int pos = PositionOf(std::as_const(core).ConfigTreeModel(), ref);
    QTreeWidgetItem *item = ItemAt(pos);
    if (!item) return;
    item->setExpanded(true);
    for (int i = 0; i < item->childCount(); ++i) item->child(i)->setExpanded(true);
}

QTreeWidgetItem *TF_MainForm::ItemAt(int pos) const {
    if (pos < 0) return nullptr;
    // A linear search through every item for its stored position.
    for (QTreeWidgetItemIterator it(TVBoardList); *it; ++it)
        if ((*it)->data(0, kPosRole).toInt() == pos) return *it;
    return nullptr;
}

int TF_MainForm::SelectedPosition() const {
    QTreeWidgetItem *item = TVBoardList->currentItem();
    if (!item) return -1;
    const int pos = item->data(0, kPosRole).toInt();
    // A stored position beyond the model's current size yields -1.
    return pos < static_cast<int>(std::as_const(core).ConfigTreeModel().size()) ? pos : -1;
}

bool TF_MainForm::Selected(NodeRef &ref) const {
    QTreeWidgetItem *item = TVBoardList->currentItem();
    if (!item) return false;
    ref = StoredRef(*item);
    return true;
}

NodeRef TF_MainForm::SelectedOrRoot() const {
    NodeRef ref;
    // With nothing selected, the default-constructed NodeRef is returned.
    Selected(ref);
    return ref;
}

bool TF_MainForm::SelectedOf(NodeKind kind, NodeRef &ref) const {
    // Also checks through the editor that the stored reference still names an existing object.
    return Selected(ref) && ref.kind == kind && editor_.Exists(ref);
}

void TF_MainForm::SelectNode(int pos) {
    if (QTreeWidgetItem *item = ItemAt(pos)) TVBoardList->setCurrentItem(item);
    ShowDetails();
}

void TF_MainForm::ShowDetails() {
    if (!Details) return;
    NodeRef ref;
    if (!Selected(ref)) return;
    Details->ShowFor(ref.kind, ref.a, ref.b);
}

bool TF_MainForm::TVBoardListKeyPress(QChar c) const {
    // Only '[' and ']' are filtered, and only while a device is selected; a false return swallows
    // the key.
    if (c != u'[' && c != u']') return true;
    NodeRef ref;
    return !(Selected(ref) && ref.kind == NodeKind::Device);
}

bool TF_MainForm::eventFilter(QObject *watched, QEvent *e) {
    // A click on the node already selected takes its view again (the
    // selection does not change, so nothing else would).
    if (e->type() == QEvent::MouseButtonPress && watched == TVBoardList->viewport()) {
        QTreeWidgetItem *item = TVBoardList->itemAt(static_cast<QMouseEvent *>(e)->position().toPoint());
        if (item && item == TVBoardList->currentItem())
            QMetaObject::invokeMethod(this, &TF_MainForm::ShowDetails, Qt::QueuedConnection);
    }
    if (e->type() == QEvent::KeyPress && watched == TVBoardList) {
        switch (static_cast<QKeyEvent *>(e)->key()) {
        // Delete and F2 are consumed here only when they reach the tree itself, not the rename
        // editor.
        case Qt::Key_Delete: DeleteSelected(); return true;
        case Qt::Key_F2: Menu_EditTextClick(); return true;
        default: break;
        }
    }
    // Typed text from the tree and from the rename editor (matched by object name) passes through
    // TVBoardListKeyPress. One rejected character swallows the whole event.
    if (e->type() == QEvent::KeyPress &&
        (watched == TVBoardList || watched->objectName() == QLatin1String("TVBoardListEditor"))) {
        const QString text = static_cast<QKeyEvent *>(e)->text();
        for (QChar c : text)
            if (!TVBoardListKeyPress(c)) return true;  // swallowed
    }
    return QMainWindow::eventFilter(watched, e);
}
