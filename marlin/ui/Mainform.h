// TF_MainForm: the operator's window over the application core. It shows the
// configuration tree (the core's tree model, node for node), the detail view
// of the selected node, the operating mode and the time type, and carries
// every configuration command to the core's configuration editor. It holds
// no configuration of its own: after each command the tree control is
// rebuilt from the model, keeping what was expanded and selected.
#pragma once

#include <QMainWindow>
#include <QPointer>

#include <functional>
#include <memory>
#include <map>
#include <set>
#include <string>
#include <utility>

#include "App_core.h"
#include "Config_editor.h"
#include "Config_tree.h"
#include "Detail_panel.h"
#include "Live_health.h"
#include "Status_fields.h"

class QAction;
class QGroupBox;
class QLabel;
class QMenu;
class QPushButton;
class QRadioButton;
class QSplitter;
class QSystemTrayIcon;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;
class TfPC_port_options;
class TF_AddingDev;
class TF_LinkOPCTag;
class TF_about_prog;
class TF_EventList;

// The text colour of a tag node: white when selected, else green for a
// linked tag and red for an unlinked one (configuration mode).
QColor TagNodeColour(bool linked, bool selected);  // [any]
// In live operation a tag node is coloured by its value: green Good, red
// Bad, grey never read; an unlinked tag stays red.
QColor TagValueColour(ValueState state);  // [any]

// The shade of a tag node, kept in its item.
enum TagShade { kShadeLinked, kShadeUnlinked, kShadeGood, kShadeBad, kShadeNeverRead };
int TreeTagShade(QTreeWidgetItem &item);                 // [ui] -1 for a node that is no tag
void SetTreeTagShade(QTreeWidgetItem &item, int shade);  // [ui]
// The objects a tree item stood for when the tree was built.
NodeRef TreeItemRef(const QTreeWidgetItem &item);  // [ui]

class TF_MainForm : public QMainWindow {
    Q_OBJECT
public:
    explicit TF_MainForm(CAppCore &core, QWidget *parent = nullptr);  // [ui]
    ~TF_MainForm() override;                                          // [ui]

    // Creates the port settings, tag linking, device selection and about
    // dialogs, in this order, kept for the life of the window. A command
    // that needs one before this creates them on the way.
    void CreateDialogs();  // [ui]

    // ---- operating mode and time type ----
    // "Просмотр устройств" selected: view mode through the core; a failed
    // validation selects "Конфигурация" again.
    void RB_ViewDevModeClick();  // [ui]
    void RB_SystemTimeClick();   // [ui]
    void RB_LocalTimeClick();    // [ui]
    // Brings the controls in line with the core's mode and time type.
    void SyncControls();  // [ui]

    // ---- main menu ----
    void N_WrCfgClick();               // [ui] "Сохранить"
    void N_RdCfgClick();               // [ui] "Считать"
    void N_ClearCfgClick();            // [ui] "Очистка", asked first (Cancel the default)
    void N_WrCfg_ByFileNameClick();    // [ui] "Сохранить в файл"
    void N_RdCfg_ByFileNameClick();    // [ui] "Считать из файла"
    void N_about_prog_generalClick();  // [ui] F1
    void N_ProgrammHelpClick();        // [ui] F3
    // Loads file and, when the load went through the whole file, expands
    // the tree; true then.
    bool LoadAndShow(const std::string &file);  // [ui]

    // ---- tray ----
    void N_ExitMenuIconClick();     // [ui] closes as the window's close box does
    void N_RestoreTrayIconClick();  // [ui] the window back in its normal state
    bool HasTrayIcon() const { return TrayIcon1 != nullptr; }

    // ---- tree view ----
    // Rebuilds the tree control from the core's tree model, keeping expansion
    // and selection (by the nodes' objects, not their rows).
    void RefreshTree();  // [ui]
    // After a port, device, group or tag was removed: the references to the
    // objects behind it move up one position, then the tree is rebuilt.
    void RefreshTreeAfterRemoval(const NodeRef &removed);  // [ui]
    void ExpandAll();                                      // [ui]
    // Expands the node and everything below it.
    void ExpandFully(const NodeRef &ref);  // [ui]
    // Selects the node at absolute position pos and shows its detail view.
    void SelectNode(int pos);  // [ui]
    // The selected node's absolute position; -1 with none.
    int SelectedPosition() const;            // [ui]
    QTreeWidgetItem *ItemAt(int pos) const;  // [ui]
    // The detail view for the selected node.
    void ShowDetails();  // [ui]

    // ---- health at a glance (Window_health.cpp) ----
    // Live operation: every port and device node takes the icon of its
    // standing, every tag node the colour of its value; the status bar's
    // fields are brought up to date; a device whose standing changed is
    // written to the journal. Run every kHealthMs and after each rebuild.
    void RefreshHealth();  // [ui]
    static constexpr int kHealthMs = 1000;
    // The journal window "Журнал событий", shown and raised.
    void N_EventListClick();  // [ui]
    // A row of the journal.
    void AddEvent(const std::string &port, const std::string &device, const std::string &text);  // [ui]
    // The status bar's named fields; other modules may add their own.
    StatusFields &Status() { return *status_; }

    // ---- desktop keys ----
    // Delete: the selected node's removal, as its popup item does.
    void DeleteSelected();  // [ui]
    // Double click / Enter: the node's settings (a port's, a device's
    // driver window, a tag's source), a group's rename.
    void OpenSelected();  // [ui]

    // ---- tree commands ----
    // Builds the popup menu for the selected node; empty outside
    // configuration mode (the operator is told why) or with nothing selected.
    void PMTreePopup();            // [ui]
    void Menu_AddPortClick();      // [ui]
    void Menu_ChangePortClick();   // [ui]
    void Menu_DelPortClick();      // [ui]
    void Menu_AddDivClick();       // [ui]
    void Menu_CfgDevClick();       // [ui]
    void Menu_DelDevClick();       // [ui]
    void Menu_AddGroupClick();     // [ui]
    void Menu_DelGroupClick();     // [ui]
    void Menu_AddTegClick();       // [ui]
    void Menu_AddLinkTagsClick();  // [ui]
    void Menu_LinkTagClick();      // [ui]
    void Menu_UnLinkTagClick();    // [ui]
    void Menu_DelTegClick();       // [ui]
    // Opens the in-place editor on the selected node.
    void Menu_EditTextClick();  // [ui]
    // A rename of the node at pos accepted with text.
    void TVBoardListEdited(int pos, const std::string &text);  // [ui]
    // The rename editor closed without acceptance.
    void TVBoardListEditCancelled();  // [ui]
    // False for a character the selected node does not take ("[" and "]"
    // on device nodes).
    bool TVBoardListKeyPress(QChar c) const;  // [ui]

    CAppCore &core;

    // Controls.
    QGroupBox *GroupBox1 = nullptr;
    QLabel *Lb_Mode = nullptr;
    QRadioButton *RB_CfgMode = nullptr;
    QRadioButton *RB_ViewDevMode = nullptr;
    QTreeWidget *TVBoardList = nullptr;
    QSplitter *Splitter = nullptr;  // between the tree and the detail view
    QWidget *Panel1 = nullptr;
    DetailPanel *Details = nullptr;
    QGroupBox *RGrp_OPC_Time = nullptr;
    QRadioButton *RB_SystemTime = nullptr;
    QRadioButton *RB_LocalTime = nullptr;
    QPushButton *Bt_Close = nullptr;
    QMenu *NUpNode_Cfg = nullptr;
    QAction *N_WrCfg = nullptr;
    QAction *N_RdCfg = nullptr;
    QAction *N_ClearCfg = nullptr;
    QAction *N_WrCfg_ByFileName = nullptr;
    QAction *N_RdCfg_ByFileName = nullptr;
    QAction *N_about_prog_general = nullptr;
    QAction *N_ProgrammHelp = nullptr;
    QAction *N_EventList = nullptr;
    TF_EventList *EventList = nullptr;
    QTimer *HealthTimer = nullptr;
    QMenu *PMTree = nullptr;
    QSystemTrayIcon *TrayIcon1 = nullptr;  // null where the desktop has no tray
    QMenu *PM_TrayIcon = nullptr;
    QAction *N_ExitMenuIcon = nullptr;
    QAction *N_RestoreTrayIcon = nullptr;

    // Dialogs, created by CreateDialogs.
    TfPC_port_options *PortOptions = nullptr;
    TF_LinkOPCTag *LinkOPCTag = nullptr;
    TF_AddingDev *AddingDev = nullptr;
    TF_about_prog *AboutProg = nullptr;

protected:
    void closeEvent(QCloseEvent *e) override;
    void changeEvent(QEvent *e) override;
    bool eventFilter(QObject *watched, QEvent *e) override;

private:
    void BuildControls();  // [ui]
    void BuildMenus();     // [ui]
    void BuildTray();      // [ui]
    void BuildKeys();      // [ui]
    // The window's size and the divider's place, kept in the state folder.
    void RestoreLayout();                  // [ui]
    void SaveLayout();                     // [ui]
    void ShowTreePopup(const QPoint &at);  // [ui]
    // The selected node, resolved; false with none.
    bool Selected(NodeRef &ref) const;  // [ui]
    // The selected node for a command; with none, the ports root's reference,
    // on which the commands for a port, device, group or tag fail, after the
    // editor's mode check has told the operator about view mode.
    NodeRef SelectedOrRoot() const;  // [ui]
    // The selected node when it is of this kind and its object exists: its
    // reference; false otherwise.
    bool SelectedOf(NodeKind kind, NodeRef &ref) const;  // [ui]
    // Runs a removal (confirmed false); when linked tags block it, asks the
    // operator, with Cancel the default, and runs it confirmed on Yes. The
    // tree is rebuilt when it was done.
    void Remove(const std::function<EditResult(bool confirmed)> &removal);  // [ui]
    // Expansion keys: (kind, a) of expanded roots, ports and groups.
    using Key = std::pair<int, int>;
    std::set<Key> ExpandedKeys() const;  // [ui]
    static Key KeyOf(const NodeRef &ref);
    void RebuildTree(const std::set<Key> &expanded, const NodeRef *select);  // [ui]

    ConfigEditor editor_;
    bool closing_ = false;
    std::unique_ptr<StatusFields> status_;
    // The standing each device was last seen in, by (port, device) position.
    std::map<std::pair<int, int>, Standing> standings_;
};
