// TFrm_DevOfPort: the devices of one port with their driver and its version,
// taken when the port is clicked.
#pragma once

#include <QTableWidget>
#include <QWidget>

class CAppCore;

class TFrm_DevOfPort : public QWidget {
public:
    explicit TFrm_DevOfPort(QWidget *parent = nullptr);  // [ui]
    // Clears and rebuilds the device rows of port position port (none when
    // there is no such port).
    void Fill(const CAppCore &core, int port);  // [ui]

    QTableWidget *LV_DevOfPort;
};
