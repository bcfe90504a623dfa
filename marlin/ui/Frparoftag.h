// TFrm_ParOfTag: the ten parameters of one tag — its names and, for a linked
// tag, its source signal with its live value, time and quality. Timer1
// refreshes them while the tag is shown.
#pragma once

#include <QTableWidget>
#include <QTimer>
#include <QWidget>

#include "Frame_result.h"

class CAppCore;

class TFrm_ParOfTag : public QWidget {
public:
    static constexpr int kRefreshMs = 500;
    static constexpr int kRows = 10;

    explicit TFrm_ParOfTag(QWidget *parent = nullptr);  // [ui]

    // Writes the parameter values of tag tag of group group. Failed when the
    // positions name no tag or a linked tag's source no longer resolves: the
    // rows the source would fill are left empty.
    FillResult Fill(const CAppCore &core, int group, int tag);  // [ui]

    QTableWidget *LV_OPCTagParams;
    QTimer *Timer1;
};
