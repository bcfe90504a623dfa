// TfPC_port_options: the port settings dialog "Настройка СОМ порта компьютера".
// It edits nine values that the caller reads and writes directly and that
// survive between uses; opening the port is the caller's business.
#pragma once

#include <QDialog>

#include <cstdint>
#include <functional>
#include <vector>

#include "Config_editor.h"
#include "Port_protocol.h"

class QComboBox;
class QLabel;
class QPushButton;
class QSpinBox;

class TfPC_port_options : public QDialog {
    Q_OBJECT
public:
    explicit TfPC_port_options(QWidget *parent = nullptr);  // [ui]

    // The nine values, one to one the serial master's members of the same
    // names; the initial values are those of a dialog never accepted.
    uint8_t COM_Num = 0;  // n of COMn
    PortProtocol Protocol = PortProtocol::Modbus;
    int32_t Speed = 0;                                            // bits per second
    uint8_t Parity = 2;                                           // 0 none .. 4 space
    uint8_t StopBits = 2;                                         // 0 one, 1 one and a half, 2 two
    uint16_t WaitTime = 700;                                      // ms a request waits for its reply
    uint16_t GuardTime = CCOM_master::kDefaultGuardTime;          // ms of quiet line after a failed exchange
    uint16_t DemoteAfter = DeviceHealth::kDefaultDemoteAfter;     // failed exchanges in a row; 0: never
    uint16_t DemotePeriod = DeviceHealth::kDefaultDemotePeriodS;  // s between probes of a demoted device

    // The machine's COM numbers the list offers, from all of them; all when
    // unset. The window leaves out the ports the configuration uses.
    std::function<std::vector<int>(const std::vector<int> &machine)> offered;

    // [ui] Shows the dialog modally from the nine values. True when accepted:
    // the values then hold what the controls showed.
    bool Run();

    // The controls, top to bottom (public for the tests).
    QLabel *Label1, *Label2, *Label3, *Label4, *Label5, *Label6, *Label7, *Label8, *Label9;
    QComboBox *CBPort;           // "COMn" of the machine, ascending; tooltip: the device
    QComboBox *CB_Prot;          // "Modbus", "Vega"
    QComboBox *CBSpeed;          // the seven rates
    QComboBox *CBParity;         // "None" .. "Space"
    QComboBox *CBStop;           // "1", "1,5", "2"
    QSpinBox *SEWaitTime;        // 1 .. 5000
    QSpinBox *SEGuardTime;       // PortSettings::kGuardTimeRange
    QSpinBox *SEDemoteAfter;     // PortSettings::kDemoteAfterRange, 0 shown as "никогда"
    QSpinBox *SEDemotePeriod;    // PortSettings::kDemotePeriodRange
    QPushButton *Bt_OK;          // "Принять"
    QPushButton *Bt_PortCancel;  // "Отмена"

    // The spin edit's range.
    static constexpr int kWaitMin = 1;
    static constexpr int kWaitMax = 5000;

public slots:
    void Bt_OKClick();          // [ui] stores the controls, ends accepted
    void Bt_PortCancelClick();  // [ui] ends not accepted, values untouched

protected:
    // FormShow: fills the port list and shows the nine values; centred on the screen.
    void showEvent(QShowEvent *event) override;
    // The form previews keys: Enter accepts and Escape cancels in any control.
    bool eventFilter(QObject *watched, QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void FillPortList();               // [ui]
    void ShowValues();                 // [ui]
    bool HandleKey(QKeyEvent *event);  // [ui] true when consumed
};
