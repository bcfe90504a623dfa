/*
 * Helpers that turn Qt table views into read-only reports. SetupReport fixes the look and the
 * selection, and SetReportHeaders and SetColumnWidths apply the captions and fixed widths.
 * WidenToContents then grows columns so no text is cut. SetCellText and AddReportRow fill a
 * QTableWidget, reusing a cell's item where it already has one.
 */
#include "Report_list.h"

#include <QHeaderView>

#include <algorithm>

void SetupReport(QTableView *list) {
    list->setShowGrid(true);
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setWordWrap(false);
    list->verticalHeader()->hide();
    // Rows are the font's line height plus 6 pixels; a 16-pixel line gives 22-pixel rows.
    list->verticalHeader()->setDefaultSectionSize(list->fontMetrics().height() + 6);
    list->horizontalHeader()->setHighlightSections(false);
    list->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
}

void SetReportHeaders(QTableWidget *list, const std::vector<ReportColumn> &columns) {
    QStringList captions;
    for (const ReportColumn &c : columns) captions << QString::fromUtf8(c.caption);
    // The column count follows columns, so a table that had more or fewer columns is cut or
    // widened before it is captioned.
    list->setColumnCount(static_cast<int>(columns.size()));
    list->setHorizontalHeaderLabels(captions);
    SetColumnWidths(list, columns);
}

void SetColumnWidths(QTableView *list, const std::vector<ReportColumn> &columns) {
    for (size_t i = 0; i < columns.size(); ++i)
        if (columns[i].width > 0) list->setColumnWidth(static_cast<int>(i), columns[i].width);
    // A last column of fixed width keeps it; one without takes the rest.
    list->horizontalHeader()->setStretchLastSection(!columns.empty() && columns.back().width == 0);
}

void WidenToContents(QTableView *list) {
    QHeaderView *header = list->horizontalHeader();
    const int last = header->count() - 1;
    for (int c = 0; c <= last; ++c) {
        if (c == last && header->stretchLastSection()) {
            // At least its contents' width; the stretch adds what the view has left.
            const int need = std::max(header->sectionSizeHint(c),
                                      static_cast<const QAbstractItemView *>(list)->sizeHintForColumn(c));
            if (list->columnWidth(c) < need) header->resizeSection(c, need);
            continue;
        }
        // The fixed width is saved first and restored as a minimum: fixed 80 with contents 50 goes
        // back to 80, while contents 120 stay at 120.
        const int fixed = list->columnWidth(c);
        list->resizeColumnToContents(c);  // the contents' width, caption included
        if (list->columnWidth(c) < fixed) list->setColumnWidth(c, fixed);
    }
}

void SetCellText(QTableWidget *list, int row, int column, const std::string &text) {
    const QString t = QString::fromStdString(text);
    if (QTableWidgetItem *item = list->item(row, column)) {
        // Only a different text is written, so a refresh with unchanged texts leaves the item
        // alone.
        if (item->text() != t) item->setText(t);
        return;
    }
    // The table takes ownership of the new item.
    list->setItem(row, column, new QTableWidgetItem(t));
}

void AddReportRow(QTableWidget *list, const std::vector<std::string> &texts) {
    const int row = list->rowCount();
    list->insertRow(row);
    // Fewer texts than columns leave the trailing cells without items; SetCellText creates them
    // later.
    for (int i = 0; i < static_cast<int>(texts.size()); ++i) SetCellText(list, row, i, texts[static_cast<size_t>(i)]);
}
