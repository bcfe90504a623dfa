// TF_LinkOPCTag: the tag linking dialog. In one mode it binds the
// tag the configuration tree has selected to a device signal, in the other it
// creates one tag per chosen signal in the selected group and binds each. It
// makes the change through the configuration editor and ends accepted when
// the editor has done it.
//
// The signal list always shows the signals of the device selected in the
// device tree: it follows that selection whether the mouse or the keyboard
// moves it, so a binding never names a signal position the selected device
// does not have.
#pragma once

#include <QDialog>

class CAppCore;
class QAction;
class QKeyEvent;
class QMenu;
class QPushButton;
class QTableWidget;
class QTreeWidget;
class QTreeWidgetItem;

class TF_LinkOPCTag : public QDialog {
    Q_OBJECT
public:
    explicit TF_LinkOPCTag(CAppCore &core, QWidget *parent = nullptr);  // [ui]

    // The mode: set to bind the tag TagIdx of group GroupIdx, clear to create
    // and bind new tags in group GroupIdx. The opening command sets all three
    // before Run.
    bool LinkExisting = false;
    int GroupIdx = -1, TagIdx = -1;

    // [ui] Shows the dialog modally. On acceptance the editor has changed the
    // tag objects and the core's tree model (new tag nodes appended as the
    // group node's last children, or the bound tag node's text set to the
    // tag's name) and set the changed flag; the caller rebuilds its tree
    // control from the model.
    // True when accepted. False at once, without showing anything, when
    // GroupIdx (or in link-one mode TagIdx) names no group (tag).
    bool Run();

    // The controls (public for the tests).
    QTreeWidget *TV_Devices;    // ports, and their devices below them
    QTableWidget *LV_DataDev;   // signal rows of the selected device; the last column names tags linked to it
    QPushButton *Bt_SetLink;    // "Назначить" / "Создать и назначить"
    QPushButton *Bt_Cancel;     // "Отмена", as Escape
    QMenu *PopupMenu1;          // the list's popup, create-and-link mode only
    QAction *N_SelAllSigs;      // "Выделить все сигналы"
    QAction *N_InvertSelected;  // "Инвертировать выделение"

    // Where the signal list's rows come from: port and device positions, -1
    // when the list shows no device.
    int ListPort() const { return listPort_; }
    int ListDevice() const { return listDev_; }

public slots:
    // [ui] Links the selected lines ("Linking"); also Enter and a
    // double click in the list.
    void Bt_SetLinkClick();
    void N_SelAllSigsClick();      // [ui] selects every line
    void N_InvertSelectedClick();  // [ui] inverts every line's selection

protected:
    // FormActivate: sets up the mode and rebuilds the device tree at every showing.
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void SetUpMode();          // [ui]
    void RebuildDevices();     // [ui] copy of the port side of the core's tree model
    void FillSignals();        // [ui] from the device tree's current selection
    void LayOut();             // [ui] places the controls for the size and mode
    bool TargetValid() const;  // [ui] GroupIdx / TagIdx name a group / tag and its tree node
    // The selected device node's port and device positions; false for a port
    // node or no selection.
    bool SelectedDevice(int &port, int &dev) const;  // [ui]
    bool HandleKey(QKeyEvent *event);                // [ui] Enter links, Escape cancels

    CAppCore &core_;
    int listPort_ = -1;  // the list's rows are this device's signals
    int listDev_ = -1;
    bool rebuilding_ = false;                     // the device tree is being rebuilt: the list stays
    bool filling_ = false;                        // the list is being filled
    bool refillPending_ = false;                  // the selection moved while it was
    QTreeWidgetItem *pressedSelected_ = nullptr;  // a press on the selected device
};
