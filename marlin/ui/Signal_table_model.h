// The device view's rows: one signal row per signal of a device. The rows are
// built once for a device; a refresh rewrites only the value, time and quality
// cells that changed and reports them as changed ranges, so the view repaints
// those cells alone and never rebuilds its rows.
#pragma once

#include <QAbstractTableModel>

#include <array>
#include <string>
#include <vector>

#include "Signal_text.h"

class SignalTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { ColName, ColType, ColValue, ColTime, ColQuality, ColumnCount };

    struct Row {
        std::string name;
        std::string type;
        SignalLiveText live;
    };

    explicit SignalTableModel(QObject *parent = nullptr);

    // Replaces all rows (a reset of the model).
    void SetRows(std::vector<Row> rows);  // [ui]
    void Clear();                         // [ui]
    // Rewrites the three changing cells of rows 0 .. live.size()-1; rows whose
    // texts are unchanged are left alone, consecutive changed rows are reported
    // as one range. The caller makes sure live has no more entries than rows.
    void UpdateLive(const std::vector<SignalLiveText> &live);  // [ui]

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    std::vector<Row> rows_;
    // The display texts, kept as QStrings so painting converts nothing.
    std::vector<std::array<QString, ColumnCount>> cells_;
};
