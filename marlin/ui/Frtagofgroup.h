// TFrm_TagOfGroup: the tags of one group with their source's value, quality,
// time and name, taken when the group is clicked.
#pragma once

#include <QTableWidget>
#include <QWidget>

#include "Frame_result.h"

class CAppCore;

class TFrm_TagOfGroup : public QWidget {
public:
    explicit TFrm_TagOfGroup(QWidget *parent = nullptr);  // [ui]
    // Clears and rebuilds the tag rows of group position group (none when there
    // is no such group). A linked tag whose source no longer resolves shows its
    // name only. Ended when the operator chose to end in a value's dialog.
    FillResult Fill(const CAppCore &core, int group);  // [ui]

    QTableWidget *LV_TagOfGroup;
};
