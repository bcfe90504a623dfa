// TF_AddingDev: the device selection dialog "Выбор устройств". It
// lists the plug-ins of the registry, as they were when it was created, and
// leaves the chosen one's position in the registry's Selected.
#pragma once

#include <QDialog>

class CDLLsParam;
class QKeyEvent;
class QPushButton;
class QTableWidget;

class TF_AddingDev : public QDialog {
    Q_OBJECT
public:
    // [ui] Fills the list from the registry at once; the registry must
    // outlive the dialog.
    explicit TF_AddingDev(CDLLsParam &registry, QWidget *parent = nullptr);

    // [ui] Shows the dialog modally. True when accepted: the registry's
    // Selected is then the chosen line's position. The list's selection stays
    // as the operator left it between uses.
    bool Run();

    // The controls (public for the tests).
    QTableWidget *LV_AddingDev;  // "Устройство" (200), "Версия"; one line per registry entry
    QPushButton *Bt_AddDef;      // "Добавить"
    QPushButton *Bt_Cancel;      // "Отмена", as Escape

public slots:
    // [ui] Accepts the selected line; with none selected nothing happens.
    // Also a double click on a line, and Enter.
    void Bt_AddDefClick();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    bool HandleKey(QKeyEvent *event);  // [ui] Enter accepts, Escape cancels

    CDLLsParam &registry_;
};
