// TFrm_COMPortCnt: the table of all ports and their line settings, taken when
// the ports' root is clicked.
#pragma once

#include <QTableWidget>
#include <QWidget>

class CAppCore;

class TFrm_COMPortCnt : public QWidget {
public:
    explicit TFrm_COMPortCnt(QWidget *parent = nullptr);  // [ui]
    // Clears and rebuilds the port rows.
    void Fill(const CAppCore &core);  // [ui]

    QTableWidget *LV_COMPortCnt;
};
