// The report-style list every detail frame shows: a read-only table with grid
// lines, whole-row selection, no row numbers, headed by its column captions.
#pragma once

#include <QStringList>
#include <QTableWidget>

#include <string>
#include <vector>

// A column caption and its width in pixels; 0 leaves the width to the style.
struct ReportColumn {
    const char *caption;
    int width;
};

// Makes list a report.
void SetupReport(QTableView *list);  // [ui]
// The fixed widths among columns (the list's model must have them); a last
// column without one fills the rest of the width.
void SetColumnWidths(QTableView *list, const std::vector<ReportColumn> &columns);  // [ui]
// Widens every column whose texts or caption do not fit its width, so that
// no text is cut (the list scrolls instead); the fixed widths stay the least
// widths, and a last column that stretches stretches from its texts' width.
void WidenToContents(QTableView *list);  // [ui]
// The columns of a QTableWidget report: captions and fixed widths.
void SetReportHeaders(QTableWidget *list, const std::vector<ReportColumn> &columns);  // [ui]

// Sets the text of a cell, creating its item when the cell has none.
void SetCellText(QTableWidget *list, int row, int column, const std::string &text);  // [ui]
// Appends a row of texts.
void AddReportRow(QTableWidget *list, const std::vector<std::string> &texts);  // [ui]

// The update bracket of a live list: painting is held until the end, so the
// list is redrawn once with all its changes.
class ListUpdate {
public:
    explicit ListUpdate(QWidget *list) : list_(list) { list_->setUpdatesEnabled(false); }
    ~ListUpdate() { list_->setUpdatesEnabled(true); }
    ListUpdate(const ListUpdate &) = delete;
    ListUpdate &operator=(const ListUpdate &) = delete;

private:
    QWidget *list_;
};
