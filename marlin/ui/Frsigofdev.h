// TFrm_SigOfDev: the live signals of one device. The rows are built when the
// device is clicked; every tick of Timer1 then rewrites only the value, time
// and quality of each row from consistent copies of the device's records.
#pragma once

#include <QTableView>
#include <QTimer>
#include <QWidget>

#include "Frame_result.h"
#include "Signal_table_model.h"

class CAppCore;

class TFrm_SigOfDev : public QWidget {
public:
    static constexpr int kRefreshMs = 500;

    explicit TFrm_SigOfDev(QWidget *parent = nullptr);  // [ui]

    // Clears the list and adds a signal row per signal of device dev on port
    // port. Failed when the positions name no device (the list stays empty).
    FillResult Build(const CAppCore &core, int port, int dev);  // [ui]
    // Rewrites the three changing cells of every signal of device dev on port
    // port. Failed when the positions name no device or the device has more
    // signals than the list has rows (nothing is rewritten then).
    FillResult Refresh(const CAppCore &core, int port, int dev);  // [ui]

    QTableView *LV_DataDev;
    SignalTableModel *Model;
    QTimer *Timer1;
};
