// TFrm_TagOfGroup: the tag grid. The tags of one group with their source's
// value, quality, time and name, each row coloured by its value's quality;
// with a text in its filter box, the tags of every group whose name or
// source holds that text. In live operation it is refreshed every 500 ms.
#pragma once

#include <QLineEdit>
#include <QTableWidget>
#include <QTimer>
#include <QWidget>

#include "Frame_result.h"

class CAppCore;

class TFrm_TagOfGroup : public QWidget {
public:
    static constexpr int kRefreshMs = 500;

    explicit TFrm_TagOfGroup(QWidget *parent = nullptr);  // [ui]
    // Brings the rows in line with group position group (none when there is
    // no such group), or with every group's tags the filter lets through;
    // cells are rewritten in place, so that selection and scrolling stay. A
    // linked tag whose source no longer resolves shows its name only. Ended
    // when the operator chose to end in a value's dialog.
    FillResult Fill(const CAppCore &core, int group);  // [ui]

    QLineEdit *Filter;  // case-insensitive, over the names and sources of all tags
    QTableWidget *LV_TagOfGroup;
    QTimer *Timer1;  // the live refresh; started and stopped by the panel
};
