/*
 * Shows the registry's plug-ins in a modal table, one row per entry with its device name and
 * version, and reports the operator's choice by writing the chosen row's index into the registry's
 * Selected before accepting. The constructor builds the table and buttons, fills the rows from
 * vDLLs in registry order, and wires the add button, a double click and Enter to Bt_AddDefClick.
 * Run only wraps exec. Keys pass through HandleKey both from the event filter on the child
 * controls and from the dialog's own keyPressEvent, so Enter and Escape act whichever control has
 * focus.
 */
#include "Faddingdev.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include "Cdllsparam.h"

TF_AddingDev::TF_AddingDev(CDLLsParam &registry, QWidget *parent) : QDialog(parent), registry_(registry) {
    setObjectName(QStringLiteral("F_AddingDev"));
    setWindowTitle(QStringLiteral("Выбор устройств"));
    resize(494, 351);

    LV_AddingDev = new QTableWidget(this);
    LV_AddingDev->setObjectName(QStringLiteral("LV_AddingDev"));
    LV_AddingDev->setColumnCount(2);
    LV_AddingDev->setHorizontalHeaderLabels({QStringLiteral("Устройство"), QStringLiteral("Версия")});
    LV_AddingDev->setShowGrid(true);
    LV_AddingDev->setSelectionBehavior(QAbstractItemView::SelectRows);
    LV_AddingDev->setSelectionMode(QAbstractItemView::SingleSelection);
    LV_AddingDev->setEditTriggers(QAbstractItemView::NoEditTriggers);
    LV_AddingDev->verticalHeader()->hide();
    LV_AddingDev->horizontalHeader()->setHighlightSections(false);
    LV_AddingDev->horizontalHeader()->setStretchLastSection(true);
    LV_AddingDev->setColumnWidth(0, 200);
    LV_AddingDev->setWordWrap(false);

    Bt_AddDef = new QPushButton(QStringLiteral("Добавить"), this);
    Bt_AddDef->setObjectName(QStringLiteral("Bt_AddDef"));
    // Auto-default is off so that QDialog's own Enter handling does not press a button; Enter
    // reaches HandleKey instead.
    Bt_AddDef->setAutoDefault(false);
    Bt_AddDef->setMinimumWidth(90);

    Bt_Cancel = new QPushButton(QStringLiteral("Отмена"), this);
    Bt_Cancel->setObjectName(QStringLiteral("Bt_Cancel"));
    Bt_Cancel->setAutoDefault(false);
    Bt_Cancel->setMinimumWidth(90);
    connect(Bt_Cancel, &QPushButton::clicked, this, &QDialog::reject);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(Bt_AddDef);
    buttons->addWidget(Bt_Cancel);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(LV_AddingDev, 1);
    layout->addLayout(buttons);

    // Built once from the registry as it is now; not refreshed afterwards.
    // A line's position is its entry's position in the registry.
    const auto &entries = registry_.vDLLs;
    // The row count is set first so that each setItem call lands in a row that already exists.
    LV_AddingDev->setRowCount(static_cast<int>(entries.size()));
    for (size_t i = 0; i < entries.size(); ++i) {
        const int row = static_cast<int>(i);
        LV_AddingDev->setItem(row, 0, new QTableWidgetItem(QString::fromStdString(entries[i].DevName)));
        LV_AddingDev->setItem(row, 1, new QTableWidgetItem(QString::fromStdString(entries[i].VerText)));
    }

    connect(Bt_AddDef, &QPushButton::clicked, this, &TF_AddingDev::Bt_AddDefClick);
    // The lambda drops the clicked cell's row and column; Bt_AddDefClick reads the selection
    // instead, which the click has already moved to that row.
    connect(LV_AddingDev, &QTableWidget::cellDoubleClicked, this, [this] { Bt_AddDefClick(); });
    LV_AddingDev->installEventFilter(this);
    Bt_AddDef->installEventFilter(this);
    Bt_Cancel->installEventFilter(this);
}

bool TF_AddingDev::Run() { return exec() == QDialog::Accepted; }

void TF_AddingDev::Bt_AddDefClick() {
    // With single selection of whole rows, at most one row can come back, so the front is the
    // chosen one.
    const QModelIndexList rows = LV_AddingDev->selectionModel()->selectedRows();
    if (rows.isEmpty()) return;
    // The row index is also the registry index, because the rows were filled in registry order and
    // the table is never sorted.
    registry_.Selected = rows.front().row();
    accept();
}

bool TF_AddingDev::HandleKey(QKeyEvent *event) {
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter: Bt_AddDefClick(); return true;
    case Qt::Key_Escape: reject(); return true;
    default: return false;
    }
}

bool TF_AddingDev::eventFilter(QObject *watched, QEvent *event) {
    // Key presses on the list and the buttons are taken here before those controls see them; any
    // other key goes on to the base filter.
    if (event->type() == QEvent::KeyPress && HandleKey(static_cast<QKeyEvent *>(event))) return true;
    return QDialog::eventFilter(watched, event);
}

void TF_AddingDev::keyPressEvent(QKeyEvent *event) {
    // Covers keys pressed while the dialog itself has focus.
    if (!HandleKey(event)) QDialog::keyPressEvent(event);
}
