/*
 * A table model over a device's signal rows. SetRows resets the model and prebuilds one QString
 * per cell. UpdateLive compares the new live texts row by row and rewrites only the value, time
 * and quality cells that changed. It emits one dataChanged per run of consecutive changed rows,
 * and data returns the prebuilt strings for the display role.
 */
#include "Signal_table_model.h"

#include <algorithm>

namespace {

// One caption per Column value below ColumnCount, indexed by section in headerData.
const char *const kCaptions[SignalTableModel::ColumnCount] = {"Имя тэга", "Тип", "Значение", "Время", "Качество"};

}  // namespace

SignalTableModel::SignalTableModel(QObject *parent) : QAbstractTableModel(parent) {}

void SignalTableModel::SetRows(std::vector<Row> rows) {
    // The reset brackets the swap so views drop their indexes before rows_ and cells_ change;
    // cells_ is rebuilt in step, one array per row.
    beginResetModel();
    rows_ = std::move(rows);
    cells_.clear();
    cells_.reserve(rows_.size());
    for (const Row &r : rows_)
        cells_.push_back({QString::fromStdString(r.name), QString::fromStdString(r.type),
                          QString::fromStdString(r.live.value), QString::fromStdString(r.live.time),
                          QString::fromStdString(r.live.quality)});
    endResetModel();
}

void SignalTableModel::Clear() { SetRows({}); }

void SignalTableModel::UpdateLive(const std::vector<SignalLiveText> &live) {
    // Only the common prefix is compared; surplus entries of live, or surplus rows, are left
    // untouched.
    const int n = static_cast<int>(std::min(live.size(), rows_.size()));
    int runStart = -1;
    // Reports rows runStart to end-1, value to quality, and closes the run; with no open run it
    // does nothing. With rows 1, 2 and 4 changed out of 5, it emits 1–2 at i=3 and 4–4 at
    // flush(5).
    auto flush = [&](int end) {
        if (runStart < 0) return;
        emit dataChanged(index(runStart, ColValue), index(end - 1, ColQuality), {Qt::DisplayRole});
        runStart = -1;
    };
    for (int i = 0; i < n; ++i) {
        const size_t k = static_cast<size_t>(i);
        if (rows_[k].live == live[k]) {
            flush(i);
            continue;
        }
        rows_[k].live = live[k];
        cells_[k][ColValue] = QString::fromStdString(live[k].value);
        cells_[k][ColTime] = QString::fromStdString(live[k].time);
        cells_[k][ColQuality] = QString::fromStdString(live[k].quality);
        if (runStart < 0) runStart = i;
    }
    flush(n);
}

int SignalTableModel::rowCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int SignalTableModel::columnCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : ColumnCount; }

QVariant SignalTableModel::data(const QModelIndex &index, int role) const {
    // Any other role, an invalid index, or a row or column out of range gives an empty QVariant.
    if (role != Qt::DisplayRole || !index.isValid() || index.row() >= rowCount() || index.column() >= ColumnCount)
        return {};
    return cells_[static_cast<size_t>(index.row())][static_cast<size_t>(index.column())];
}

QVariant SignalTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= ColumnCount) return {};
    return QString::fromUtf8(kCaptions[section]);
}
