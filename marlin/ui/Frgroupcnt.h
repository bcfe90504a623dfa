// TFrm_GroupCnt: the names of all groups, taken when the tags' root is clicked.
#pragma once

#include <QTableWidget>
#include <QWidget>

class CAppCore;

class TFrm_GroupCnt : public QWidget {
public:
    explicit TFrm_GroupCnt(QWidget *parent = nullptr);  // [ui]
    // Clears and rebuilds the group rows.
    void Fill(const CAppCore &core);  // [ui]

    QTableWidget *LV_GroupCnt;
};
