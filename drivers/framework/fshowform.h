// The communication-parameters window "Параметры связи": shows the device's
// port number and lets the operator set its bus address (0 .. 255).
#pragma once

#include <QDialog>

#include "drv_contract.h"

class QLabel;
class QPushButton;
class QSpinBox;

class TForm1 : public QDialog {
    Q_OBJECT
public:
    // [ui] A window for the device bound to `link`; `link` must outlive it.
    explicit TForm1(sCOM_Link_dll *link, QWidget *parent = nullptr);

    QLabel *Label2;
    QSpinBox *SE_COMNum;
    QLabel *Label1;
    QSpinBox *SE_ModAddr;
    QPushButton *Button1;

protected:
    void showEvent(QShowEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private slots:
    // [ui] Writes the shown address into the link record and closes with OK.
    void Button1Click();

private:
    // [ui] Enter accepts, Escape closes without writing; of the character
    // keys only digits and Backspace pass. True when the key was consumed.
    bool HandleKey(QKeyEvent *event);

    sCOM_Link_dll *pLink;
};

// [ui] Shows the window modally for `link` and returns when it closes.
// Without a QApplication, or off the application's thread, no window can be
// shown: the call says so on stderr and returns.
void ShowConfigWindow(sCOM_Link_dll *link);
