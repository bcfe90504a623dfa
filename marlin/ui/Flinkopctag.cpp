/*
 * Binds device signals to configuration tags. The left tree copies the ports and their devices
 * from the core's configuration tree model. The right table holds a snapshot of the selected
 * device's signals with value, time, quality and the tags already linked to each. At every
 * showing, SetUpMode chooses the selection mode, button text and title, RebuildDevices copies the
 * tree again and LayOut places the controls. A device selection runs FillSignals, which records
 * the device it filled from in listPort_ and listDev_. Bt_SetLinkClick binds only when that device
 * is still the selected one, then asks ConfigEditor to link or create the tags and accepts when it
 * succeeds.
 */
#include "Flinkopctag.h"

#include <QAction>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QTableWidget>
#include <QTreeWidget>

#include <algorithm>
#include <cstring>
#include <vector>

#include "App_core.h"
#include "Config_editor.h"
#include "Config_rules.h"
#include "Live_health.h"
#include "Zem_conver.h"
#include "dialogs.h"
#include "filetime.h"
#include "variant.h"

namespace {

// Pixel sizes used by LayOut: the gap around and between controls, the device tree's width and the
// button height.
constexpr int kMargin = 8;
constexpr int kTreeWidth = 240;
constexpr int kButtonHeight = 27;

// Designed widths of the signal list's columns; -1 sized to fit.
constexpr int kColumnWidths[] = {130, -1, -1, 130, -1, -1};
// Must match both the number of entries in kColumnWidths and the number of header labels.
constexpr int kColumns = 6;
constexpr int kCancelWidth = 90;

// TagName is a fixed-size char array that may fill its whole length with no terminator; strnlen
// keeps the read inside the array.
QString SignalName(const sTagInfo_dll &info) {
    return QString::fromUtf8(info.TagName, static_cast<qsizetype>(strnlen(info.TagName, sizeof info.TagName)));
}

// The value's text; empty when it has none (the operator has been asked).
QString ValueText(const VARIANT &value) {
    // The output is initialised first so that VariantClear can release whatever VariantToText left
    // in it, on failure too.
    VARIANT text;
    VariantInit(&text);
    QString out;
    // Only a string result is read; any other result type leaves the text empty.
    if (VariantToText(&text, &value) && text.vt == VT_BSTR) out = QString::fromStdString(BstrToUtf8(text.bstrVal));
    VariantClear(&text);
    return out;
}

std::vector<int> SelectedRows(const QTableWidget *list) {
    std::vector<int> rows;
    for (const QModelIndex &i : list->selectionModel()->selectedRows()) rows.push_back(i.row());
    // Sorting makes the order independent of the order in which rows were clicked, so rows.front()
    // is the lowest row and new tags follow the list's order.
    std::sort(rows.begin(), rows.end());
    return rows;
}

}  // namespace

TF_LinkOPCTag::TF_LinkOPCTag(CAppCore &core, QWidget *parent) : QDialog(parent), core_(core) {
    setObjectName(QStringLiteral("F_LinkOPCTag"));
    resize(831, 613);

    TV_Devices = new QTreeWidget(this);
    TV_Devices->setObjectName(QStringLiteral("TV_Devices"));
    TV_Devices->setHeaderHidden(true);
    TV_Devices->setColumnCount(1);
    TV_Devices->setSelectionMode(QAbstractItemView::SingleSelection);
    TV_Devices->setEditTriggers(QAbstractItemView::NoEditTriggers);

    LV_DataDev = new QTableWidget(this);
    LV_DataDev->setObjectName(QStringLiteral("LV_DataDev"));
    LV_DataDev->setColumnCount(kColumns);
    LV_DataDev->setHorizontalHeaderLabels({QStringLiteral("Имя тэга"), QStringLiteral("Тип"),
                                           QStringLiteral("Значение"), QStringLiteral("Время"),
                                           QStringLiteral("Качество"), QStringLiteral("Привязан к тегу")});
    LV_DataDev->setShowGrid(true);
    LV_DataDev->setSelectionBehavior(QAbstractItemView::SelectRows);
    LV_DataDev->setEditTriggers(QAbstractItemView::NoEditTriggers);
    LV_DataDev->setWordWrap(false);
    LV_DataDev->verticalHeader()->hide();
    // Each row is as tall as a line of text plus 6 pixels.
    LV_DataDev->verticalHeader()->setDefaultSectionSize(LV_DataDev->fontMetrics().height() + 6);
    LV_DataDev->horizontalHeader()->setHighlightSections(false);
    LV_DataDev->horizontalHeader()->setStretchLastSection(true);
    // Only the fixed widths are applied here; the -1 columns keep their default until FillSignals
    // sizes them.
    for (int c = 0; c < kColumns; ++c)
        if (kColumnWidths[c] > 0) LV_DataDev->setColumnWidth(c, kColumnWidths[c]);

    Bt_SetLink = new QPushButton(this);
    Bt_SetLink->setObjectName(QStringLiteral("Bt_SetLink"));
    Bt_SetLink->setAutoDefault(false);
    Bt_Cancel = new QPushButton(QStringLiteral("Отмена"), this);
    Bt_Cancel->setObjectName(QStringLiteral("Bt_Cancel"));
    Bt_Cancel->setAutoDefault(false);
    connect(Bt_Cancel, &QPushButton::clicked, this, &QDialog::reject);

    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
    N_SelAllSigs = PopupMenu1->addAction(QStringLiteral("Выделить все сигналы"));
    N_SelAllSigs->setObjectName(QStringLiteral("N_SelAllSigs"));
    PopupMenu1->addSeparator();
    N_InvertSelected = PopupMenu1->addAction(QStringLiteral("Инвертировать выделение"));
    N_InvertSelected->setObjectName(QStringLiteral("N_InvertSelected"));

    connect(Bt_SetLink, &QPushButton::clicked, this, &TF_LinkOPCTag::Bt_SetLinkClick);
    connect(LV_DataDev, &QTableWidget::cellDoubleClicked, this, [this] { Bt_SetLinkClick(); });
    connect(N_SelAllSigs, &QAction::triggered, this, &TF_LinkOPCTag::N_SelAllSigsClick);
    connect(N_InvertSelected, &QAction::triggered, this, &TF_LinkOPCTag::N_InvertSelectedClick);
    // The menu opens only in create-and-link mode, because SetUpMode blocks context menus in
    // link-one mode.
    connect(LV_DataDev, &QWidget::customContextMenuRequested, this,
            [this](const QPoint &pos) { PopupMenu1->popup(LV_DataDev->viewport()->mapToGlobal(pos)); });

    // The list follows the device tree's selection however it moves (mouse,
    // keyboard); a click on the device already selected takes a new snapshot.
    connect(TV_Devices, &QTreeWidget::itemSelectionChanged, this, [this] {
        // RebuildDevices clears and refills the tree, which fires this signal; rebuilding_ keeps
        // the list as it was.
        if (!rebuilding_) FillSignals();
    });
    connect(TV_Devices, &QTreeWidget::itemPressed, this, [this](QTreeWidgetItem *item) {
        // A press on an unselected item changes the selection and is filled by the handler above,
        // so only a press on the item already selected refills here. The field is reset so that a
        // later press cannot reuse it.
        if (item == pressedSelected_) FillSignals();
        pressedSelected_ = nullptr;
    });
    // Mouse presses arrive at the viewport, not at the tree widget, so the viewport gets its own
    // filter.
    TV_Devices->viewport()->installEventFilter(this);

    for (QWidget *w : std::initializer_list<QWidget *>{TV_Devices, LV_DataDev, Bt_SetLink, Bt_Cancel})
        w->installEventFilter(this);

    // The defaults give the controls their text and geometry before the first showing; showEvent
    // runs both again once the opener has set the mode.
    SetUpMode();
    LayOut();
}

bool TF_LinkOPCTag::Run() {
    // An invalid target ends here, before anything is shown.
    if (!TargetValid()) return false;
    return exec() == QDialog::Accepted;
}

void TF_LinkOPCTag::showEvent(QShowEvent *event) {
    SetUpMode();
    RebuildDevices();
    LayOut();
    // Beside the window's tree, not over it: the operator sees which tag
    // and group the dialog works on.
    if (QWidget *main = parentWidget() ? parentWidget()->window() : nullptr) {
        const QRect g = main->frameGeometry();
        // For example, a main window at left 100 and 1200 wide puts the dialog at x 100 + min(400,
        // 360) = 460, 60 pixels below the window's top.
        move(g.left() + std::min(g.width() / 3, 360), g.top() + 60);
    }
    // Focus starts in the device tree, so arrow keys move the device selection and with it the
    // list.
    TV_Devices->setFocus();
    QDialog::showEvent(event);
}

void TF_LinkOPCTag::resizeEvent(QResizeEvent *event) {
    QDialog::resizeEvent(event);
    LayOut();
}

void TF_LinkOPCTag::SetUpMode() {
    if (LinkExisting) {
        LV_DataDev->setSelectionMode(QAbstractItemView::SingleSelection);
        // A selection of several lines left by the other mode does not carry over.
        if (LV_DataDev->selectionModel()->selectedRows().size() > 1) LV_DataDev->clearSelection();
        LV_DataDev->setContextMenuPolicy(Qt::PreventContextMenu);
        Bt_SetLink->setText(QStringLiteral("Назначить"));
        // The tag is looked up only after TargetValid has confirmed the group and the tag, so both
        // indices are in range.
        const COPC_Tag_Obj *tag =
            TargetValid() ? core_.Groups()[static_cast<size_t>(GroupIdx)]->vOPC_Tags[static_cast<size_t>(TagIdx)].get()
                          : nullptr;
        setWindowTitle(tag ? QStringLiteral("Привязка тега «%1» группы «%2» к источнику")
                                 .arg(QString::fromStdString(tag->Name),
                                      QString::fromStdString(core_.Groups()[static_cast<size_t>(GroupIdx)]->Name))
                           : QStringLiteral("Привязка тега к источнику"));
    } else {
        LV_DataDev->setSelectionMode(QAbstractItemView::ExtendedSelection);
        LV_DataDev->setContextMenuPolicy(Qt::CustomContextMenu);
        Bt_SetLink->setText(QStringLiteral("Создать и назначить"));
        setWindowTitle(TargetValid()
                           ? QStringLiteral("Создание и привязка тегов в группе «%1»")
                                 .arg(QString::fromStdString(core_.Groups()[static_cast<size_t>(GroupIdx)]->Name))
                           : QStringLiteral("Создание и привязка тегов"));
    }
}

void TF_LinkOPCTag::LayOut() {
    const int w = width(), h = height();
    // For example, at the designed height of 613: 613 − 16 − 27 − 8 = 562 pixels for the tree and
    // the list.
    const int listHeight = std::max(0, h - 2 * kMargin - kButtonHeight - kMargin);
    TV_Devices->setGeometry(kMargin, kMargin, kTreeWidth, listHeight);
    const int listLeft = kMargin + kTreeWidth + kMargin;
    LV_DataDev->setGeometry(listLeft, kMargin, std::max(0, w - listLeft - kMargin), listHeight);
    // Create and link: 225 wide, its left edge 250 left of the right edge;
    // link one: 75 wide, its right edge level with the other mode's.
    const int buttonWidth = LinkExisting ? 75 : 225;
    // At a width of 831, create mode gives left 581 and width 225, and link-one mode gives left
    // 731 and width 75; both right edges are at 806.
    const int buttonLeft = LinkExisting ? w - 250 + 225 - 75 : w - 250;
    Bt_SetLink->setGeometry(buttonLeft, h - kMargin - kButtonHeight, buttonWidth, kButtonHeight);
    Bt_Cancel->setGeometry(w - kMargin - kCancelWidth, h - kMargin - kButtonHeight, kCancelWidth, kButtonHeight);
    // When the link button would reach into the Cancel button's gap, it is moved to sit 8 pixels
    // left of Cancel. At 831 wide, 806 > 725, so in create mode it goes to 831 − 16 − 90 − 225 =
    // 500.
    if (buttonLeft + buttonWidth > w - kMargin - kCancelWidth - kMargin)
        Bt_SetLink->move(w - 2 * kMargin - kCancelWidth - buttonWidth, h - kMargin - kButtonHeight);
}

void TF_LinkOPCTag::RebuildDevices() {
    // The configuration tree's nodes from the top up to "Переменные": each
    // port a top-level node, each device a child of the last port.
    rebuilding_ = true;
    TV_Devices->clear();
    const ConfigTree &tree = core_.ConfigTreeModel();
    // The end is clamped to the tree's size so that the loop never reads past the model.
    const int end = std::min<int>(RootIndex(tree, 1), static_cast<int>(tree.size()));
    QTreeWidgetItem *port = nullptr;
    for (int i = 0; i < end; ++i) {
        const TreeNode &n = tree[static_cast<size_t>(i)];
        const QString text = QString::fromStdString(n.text);
        if (n.level == 1) {
            port = new QTreeWidgetItem(TV_Devices, QStringList{text});
        } else if (n.level == 2 && port) {
            new QTreeWidgetItem(port, QStringList{text});
        }
    }
    TV_Devices->expandAll();
    rebuilding_ = false;
    // The signal list keeps what it showed: it stays a snapshot of the device
    // it came from until a device is selected again.
}

bool TF_LinkOPCTag::SelectedDevice(int &port, int &dev) const {
    const QList<QTreeWidgetItem *> sel = TV_Devices->selectedItems();
    // A top-level item has no parent: it is a port, not a device.
    if (sel.isEmpty() || !sel.front()->parent()) return false;
    QTreeWidgetItem *item = sel.front();
    port = TV_Devices->indexOfTopLevelItem(item->parent());
    dev = item->parent()->indexOfChild(item);
    // The device tree is a copy of the tree model: a position the objects do not
    // have (a tree out of step with them) names no device.
    if (port < 0 || static_cast<size_t>(port) >= core_.Ports().size()) return false;
    const CCOM_Obj &p = *core_.Ports()[static_cast<size_t>(port)];
    return dev >= 0 && static_cast<size_t>(dev) < p.vCDivObj.size();
}

void TF_LinkOPCTag::FillSignals() {
    // Events keep running while that question is open, and a selection change would call this
    // again; instead of filling inside a fill, the outer loop starts over once the current pass is
    // finished.
    if (filling_) {  // a question of VariantToText is open: fill again after it
        refillPending_ = true;
        return;
    }
    filling_ = true;
    // In a do-while, continue jumps to the condition, so a failed pass ends the loop unless a
    // refill is pending.
    do {
        refillPending_ = false;
        LV_DataDev->clearSelection();
        LV_DataDev->setRowCount(0);
        // Cleared before anything else, so a failed pass leaves the list marked as showing no
        // device, and Bt_SetLinkClick then will not bind from it.
        listPort_ = listDev_ = -1;
        int p = -1, d = -1;
        if (!SelectedDevice(p, d)) continue;

        const CCOM_Obj &port = *core_.Ports()[static_cast<size_t>(p)];
        const CDivObj &dev = *port.vCDivObj[static_cast<size_t>(d)];
        std::vector<sTagData_dll> data;  // consistent copies: the polling thread writes the records
        if (!port.CopyDeviceData(d, data)) continue;
        // The smallest of the three lengths bounds every index, and a negative SigCount counts as
        // 0. For example, SigCount 10, 8 signal infos and 12 records give 8 rows.
        const size_t count =
            std::min({static_cast<size_t>(std::max(dev.SigCount, 0)), dev.pSigInfo.size(), data.size()});

        listPort_ = p;
        listDev_ = d;
        LV_DataDev->setRowCount(static_cast<int>(count));
        // A pending refill stops the loop; the outer loop then clears the list and fills it again.
        for (size_t i = 0; i < count && !refillPending_; ++i) {
            const sTagInfo_dll &info = dev.pSigInfo[i];
            const sTagData_dll &rec = data[i];
            const int row = static_cast<int>(i);
            LV_DataDev->setItem(row, 0, new QTableWidgetItem(SignalName(info)));
            LV_DataDev->setItem(row, 1, new QTableWidgetItem(QString::fromStdString(VarTypeName(info.VarType))));
            // Nothing is polled in configuration mode, and a signal never read
            // has no value: neither shows one.
            const bool read = core_.LiveMode && ValueStateOf(rec) != ValueState::NeverRead;
            const QString none = QStringLiteral("—");
            // Booleans are written as true or false directly; other values go through ValueText.
            LV_DataDev->setItem(row, 2,
                                new QTableWidgetItem(!read ? none
                                                     : rec.Value.vt == VT_BOOL
                                                         ? QString(rec.Value.boolVal ? "true" : "false")
                                                         : ValueText(rec.Value)));
            LV_DataDev->setItem(row, 3,
                                new QTableWidgetItem(read ? QString::fromStdString(TimeText(rec.TimeStamp)) : none));
            LV_DataDev->setItem(row, 4,
                                new QTableWidgetItem(core_.LiveMode
                                                         ? QString::fromStdString(QualityName(rec.Quality ? 192 : 0))
                                                         : none));
            // A signal already linked names its tags and shows greyed.
            std::string linked;
            for (const std::string &t : TagsLinkedTo(core_, p, d, row)) linked += (linked.empty() ? "" : ", ") + t;
            LV_DataDev->setItem(row, 5, new QTableWidgetItem(QString::fromStdString(linked)));
            // Only the text colour changes; the row can still be selected and bound.
            if (!linked.empty())
                for (int c = 0; c < kColumns; ++c) LV_DataDev->item(row, c)->setForeground(QColor(128, 128, 128));
        }
        // The last column stretches and is skipped. The others fit their contents but never shrink
        // below their designed width; the -1 entries set no minimum.
        for (int c = 0; c < kColumns - 1; ++c) {
            LV_DataDev->resizeColumnToContents(c);
            if (LV_DataDev->columnWidth(c) < kColumnWidths[c]) LV_DataDev->setColumnWidth(c, kColumnWidths[c]);
        }
    } while (refillPending_);
    filling_ = false;
}

bool TF_LinkOPCTag::TargetValid() const {
    // A group target carries -1 as its tag index.
    const NodeRef target =
        LinkExisting ? NodeRef{NodeKind::Tag, GroupIdx, TagIdx} : NodeRef{NodeKind::Group, GroupIdx, -1};
    return ConfigEditor(core_).Exists(target);
}

void TF_LinkOPCTag::Bt_SetLinkClick() {
    std::vector<int> rows = SelectedRows(LV_DataDev);
    if (rows.empty()) {
        Dialogs().message(MsgKind::Warning, "Выберите устройство и его сигнал!", "Marlin");
        return;
    }
    const QList<QTreeWidgetItem *> sel = TV_Devices->selectedItems();
    if (sel.isEmpty()) {
        Dialogs().message(MsgKind::Warning, "Выберите устройство!", "Marlin");
        return;
    }
    // A port node has no parent; pressing link with a port selected does nothing and shows no
    // message.
    if (!sel.front()->parent()) return;  // a port: nothing happens
    int p = -1, d = -1;
    if (!SelectedDevice(p, d) || !TargetValid()) return;
    // This covers a failed fill, which left the list marked -1, and a list snapshot left from
    // another device. The list is refilled and the operator must choose again.
    if (p != listPort_ || d != listDev_) {
        // The list shows another device's signals: never bind by its positions.
        FillSignals();
        return;
    }
    const CDivObj &dev = *core_.Ports()[static_cast<size_t>(p)]->vCDivObj[static_cast<size_t>(d)];
    // Rows beyond both SigCount and the signal infos are dropped, so every remaining row indexes
    // pSigInfo.
    const int sigCount = std::min<int>(dev.SigCount, static_cast<int>(dev.pSigInfo.size()));
    rows.erase(std::remove_if(rows.begin(), rows.end(), [&](int r) { return r < 0 || r >= sigCount; }), rows.end());
    if (rows.empty()) return;
    // The tags take their signals' names: a name the group has already is
    // refused here, before anything is made.
    std::vector<std::string> names;
    for (int row : rows) names.push_back(SignalName(dev.pSigInfo[static_cast<size_t>(row)]).toStdString());
    const COPC_Tags_Group &group = *core_.Groups()[static_cast<size_t>(GroupIdx)];
    const std::vector<std::string> taken = TakenTagNames(group, names, LinkExisting ? TagIdx : -1);
    if (!taken.empty()) {
        std::string list;
        for (const std::string &n : taken) list += (list.empty() ? "" : ", ") + n;
        Dialogs().message(MsgKind::Warning,
                          "В группе \"" + group.Name + "\" уже есть тег с именем: " + list +
                              ".\nИмена тегов в группе не повторяются: выберите другие сигналы или "
                              "переименуйте существующий тег.",
                          "Marlin");
        return;
    }

    ConfigEditor editor(core_);
    // Link-one mode uses only the first row, the lowest after sorting; its single selection leaves
    // just one anyway.
    const EditResult r = LinkExisting ? editor.LinkTag({NodeKind::Tag, GroupIdx, TagIdx}, p, d, rows.front())
                                      : editor.AddLinkedTags({NodeKind::Group, GroupIdx, -1}, p, d, rows);
    // When the editor did not make the change, the dialog stays open.
    if (!r.done()) return;
    accept();
}

void TF_LinkOPCTag::N_SelAllSigsClick() { LV_DataDev->selectAll(); }

void TF_LinkOPCTag::N_InvertSelectedClick() {
    QItemSelectionModel *sm = LV_DataDev->selectionModel();
    const int rows = LV_DataDev->rowCount();
    if (rows == 0) return;
    // A single range covers every cell, and Toggle flips each one, so selected rows become
    // unselected and unselected rows become selected.
    const QItemSelection all(LV_DataDev->model()->index(0, 0),
                             LV_DataDev->model()->index(rows - 1, LV_DataDev->columnCount() - 1));
    sm->select(all, QItemSelectionModel::Toggle);
}

bool TF_LinkOPCTag::HandleKey(QKeyEvent *event) {
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter: Bt_SetLinkClick(); return true;
    case Qt::Key_Escape: reject(); return true;
    default: return false;
    }
}

bool TF_LinkOPCTag::eventFilter(QObject *watched, QEvent *event) {
    // The filter sees the press before the tree acts on it, so isSelected still shows the
    // selection from before the press. It returns false so that the tree still handles the press.
    if (watched == TV_Devices->viewport() && event->type() == QEvent::MouseButtonPress) {
        // Remembered for itemPressed: a press on the device already selected
        // changes no selection but still takes a new snapshot of its signals.
        QTreeWidgetItem *item = TV_Devices->itemAt(static_cast<QMouseEvent *>(event)->position().toPoint());
        pressedSelected_ = item && item->isSelected() ? item : nullptr;
        return false;
    }
    // Enter and Escape are taken on the tree, the list and the buttons; events on the tree's
    // viewport are skipped here.
    if (event->type() == QEvent::KeyPress && watched != TV_Devices->viewport() &&
        HandleKey(static_cast<QKeyEvent *>(event)))
        return true;
    return QDialog::eventFilter(watched, event);
}

void TF_LinkOPCTag::keyPressEvent(QKeyEvent *event) {
    if (!HandleKey(event)) QDialog::keyPressEvent(event);
}
