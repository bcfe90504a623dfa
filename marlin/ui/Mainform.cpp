// The main window: its controls, the main menu, the mode and time buttons,
// help and about, the tray icon and closing. The tree's commands are in
// Tree_commands.cpp, the tree control's upkeep in Tree_view.cpp.
#include "Mainform.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QSplitter>
#include <QStatusBar>
#include <QTimer>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "Config_location.h"
#include "Event_list.h"
#include "Faboutprog.h"
#include "Faddingdev.h"
#include "Flinkopctag.h"
#include "Help_guide.h"
#include "Pc_portoptions.h"
#include "Tag_csv_commands.h"
#include "Zem_conver.h"
#include "cfg_file.h"
#include "dialogs.h"
#include "exedir.h"

namespace {

const char *const kCaption = "Marlin";
const char *const kFileFilter = "Файлы конфигурации ОРС сервера (*.xml)";

QString Q(const char *s) { return QString::fromUtf8(s); }
QString Q(const std::string &s) { return QString::fromStdString(s); }

}  // namespace

// The build order matters. BuildControls creates Details and the buttons that later steps use, and
// the tray takes its tooltip from the title set just before. SyncControls needs N_ClearCfg from
// BuildMenus, and RestoreLayout comes last so that a saved geometry replaces the default size.
TF_MainForm::TF_MainForm(CAppCore &c, QWidget *parent) : QMainWindow(parent), core(c), editor_(c) {
    setWindowTitle(Q("Универсальный ОРС сервер v." + core.VersionText));
    BuildControls();
    BuildMenus();
    BuildTray();
    // The detail view follows the tree's selection; an unreadable device
    // stops the run loop with the live views.
    Details->selectedNode = [this](NodeRef &n) { return Selected(n); };
    Details->stopRunLoop = [this] { core.StopRunLoop(); };
    // The live views stop before the objects they show are destroyed.
    editor_.beforeRemoval = [this] { Details->StopTimers(); };
    // The core reports mode changes through this callback, which the destructor clears again.
    core.modeChanged = [this] { SyncControls(); };
    status_ = std::make_unique<StatusFields>(statusBar());
    EventList = new TF_EventList(this);
    // HealthTimer runs for the window's whole life, calling RefreshHealth every kHealthMs;
    // closeEvent stops it.
    HealthTimer = new QTimer(this);
    HealthTimer->setInterval(kHealthMs);
    connect(HealthTimer, &QTimer::timeout, this, &TF_MainForm::RefreshHealth);
    HealthTimer->start();
    BuildKeys();
    SyncControls();
    RefreshTree();
    RestoreLayout();
}

TF_MainForm::~TF_MainForm() {
    // The core is only held by reference, so its callback is cleared to keep it from calling into
    // a destroyed window.
    core.modeChanged = nullptr;
    // The icon is hidden so that it does not stay in the tray after the window is gone.
    if (TrayIcon1) TrayIcon1->hide();
}

void TF_MainForm::BuildControls() {
    auto *central = new QWidget(this);
    auto *outer = new QVBoxLayout(central);

    GroupBox1 = new QGroupBox(Q(" Режим работы "), central);
    auto *modeRow = new QHBoxLayout(GroupBox1);
    Lb_Mode = new QLabel(Q("Режим конфигурации"), GroupBox1);
    Lb_Mode->setObjectName("Lb_Mode");
    QFont bold = Lb_Mode->font();
    bold.setBold(true);
    Lb_Mode->setFont(bold);
    Lb_Mode->setStyleSheet("color: blue;");
    RB_CfgMode = new QRadioButton(Q("Конфигурация"), GroupBox1);
    RB_CfgMode->setObjectName("RB_CfgMode");
    RB_ViewDevMode = new QRadioButton(Q("Просмотр устройств"), GroupBox1);
    RB_ViewDevMode->setObjectName("RB_ViewDevMode");
    RB_CfgMode->setChecked(true);
    RB_CfgMode->setEnabled(false);  // only the program changes it
    modeRow->addWidget(Lb_Mode);
    modeRow->addStretch();
    modeRow->addWidget(RB_CfgMode);
    modeRow->addWidget(RB_ViewDevMode);
    outer->addWidget(GroupBox1);
    // Only a click that leaves the button checked asks the core to enter view mode.
    connect(RB_ViewDevMode, &QRadioButton::clicked, this, [this](bool on) {
        if (on) RB_ViewDevModeClick();
    });

    Splitter = new QSplitter(Qt::Horizontal, central);
    Splitter->setObjectName("Splitter");
    Splitter->setChildrenCollapsible(false);
    TVBoardList = new QTreeWidget(Splitter);
    TVBoardList->setObjectName("TVBoardList");
    TVBoardList->setHeaderHidden(true);
    TVBoardList->setColumnCount(1);
    TVBoardList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    TVBoardList->setSelectionMode(QAbstractItemView::SingleSelection);
    TVBoardList->setContextMenuPolicy(Qt::CustomContextMenu);
    TVBoardList->setMinimumWidth(260);
    // Both the tree and its viewport get the filter, because Qt delivers keys to the tree and
    // mouse events to its viewport.
    TVBoardList->installEventFilter(this);
    TVBoardList->viewport()->installEventFilter(this);
    connect(TVBoardList, &QTreeWidget::customContextMenuRequested, this, &TF_MainForm::ShowTreePopup);
    // Every change of the current item rebuilds the detail view for the new node.
    connect(TVBoardList, &QTreeWidget::currentItemChanged, this, [this] { ShowDetails(); });
    Splitter->addWidget(TVBoardList);

    Panel1 = new QWidget(Splitter);
    Panel1->setObjectName("Panel1");
    auto *panelLayout = new QVBoxLayout(Panel1);
    panelLayout->setContentsMargins(0, 0, 0, 0);
    Details = new DetailPanel(core, Panel1);
    panelLayout->addWidget(Details);
    Splitter->addWidget(Panel1);
    Splitter->setStretchFactor(0, 0);
    Splitter->setStretchFactor(1, 1);
    // These are starting sizes only; RestoreLayout may replace them with the saved splitter state.
    Splitter->setSizes({300, 980});
    outer->addWidget(Splitter, 1);

    auto *bottom = new QHBoxLayout;
    RGrp_OPC_Time = new QGroupBox(Q("Тип OPC_Time"), central);
    auto *timeRow = new QHBoxLayout(RGrp_OPC_Time);
    RB_SystemTime = new QRadioButton(Q("Системное"), RGrp_OPC_Time);
    RB_SystemTime->setObjectName("RB_SystemTime");
    RB_LocalTime = new QRadioButton(Q("Локальное"), RGrp_OPC_Time);
    RB_LocalTime->setObjectName("RB_LocalTime");
    // The core may leave neither selected (a loaded file): the buttons
    // exclude each other through the core, not through Qt.
    RB_SystemTime->setAutoExclusive(false);
    RB_LocalTime->setAutoExclusive(false);
    timeRow->addWidget(RB_SystemTime);
    timeRow->addWidget(RB_LocalTime);
    connect(RB_SystemTime, &QRadioButton::clicked, this, [this] { RB_SystemTimeClick(); });
    connect(RB_LocalTime, &QRadioButton::clicked, this, [this] { RB_LocalTimeClick(); });
    bottom->addWidget(RGrp_OPC_Time);
    bottom->addStretch();
    Bt_Close = new QPushButton(Q("Закрыть"), central);
    Bt_Close->setObjectName("Bt_Close");
    // The button goes through closeEvent like any other close, so the checks there still apply.
    connect(Bt_Close, &QPushButton::clicked, this, &QWidget::close);
    bottom->addWidget(Bt_Close, 0, Qt::AlignBottom);
    outer->addLayout(bottom);

    setCentralWidget(central);
    // Wide enough for the port and device tables' columns that matter.
    resize(1280, 760);
}

void TF_MainForm::BuildMenus() {
    NUpNode_Cfg = menuBar()->addMenu(Q("Конфигурация"));
    N_WrCfg = NUpNode_Cfg->addAction(Q("Сохранить"), this, &TF_MainForm::N_WrCfgClick);
    N_WrCfg->setShortcut(QKeySequence::Save);
    N_RdCfg = NUpNode_Cfg->addAction(Q("Считать"), this, &TF_MainForm::N_RdCfgClick);
    NUpNode_Cfg->addSeparator();
    N_WrCfg_ByFileName = NUpNode_Cfg->addAction(Q("Сохранить в файл"), this, &TF_MainForm::N_WrCfg_ByFileNameClick);
    N_WrCfg_ByFileName->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S));
    N_RdCfg_ByFileName = NUpNode_Cfg->addAction(Q("Считать из файла"), this, &TF_MainForm::N_RdCfg_ByFileNameClick);
    N_RdCfg_ByFileName->setShortcut(QKeySequence::Open);
    NUpNode_Cfg->addSeparator();
    NUpNode_Cfg->addAction(Q("Экспорт тэгов в CSV"), this, [this] { ExportTagsCsvCommand(this, core); });
    // A successful import expands the whole tree so that the new tags are visible; an export
    // changes nothing shown.
    NUpNode_Cfg->addAction(Q("Импорт тэгов из CSV"), this, [this] {
        if (ImportTagsCsvCommand(this, core)) ExpandAll();
    });
    NUpNode_Cfg->addSeparator();
    N_ClearCfg = NUpNode_Cfg->addAction(Q("Очистка"), this, &TF_MainForm::N_ClearCfgClick);

    QMenu *view = menuBar()->addMenu(Q("Вид"));
    N_EventList = view->addAction(Q("Журнал событий"), this, &TF_MainForm::N_EventListClick);
    N_EventList->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_J));

    QMenu *help = menuBar()->addMenu(Q("Справка"));
    N_about_prog_general = help->addAction(Q("О программе"), this, &TF_MainForm::N_about_prog_generalClick);
    N_about_prog_general->setShortcut(QKeySequence(Qt::Key_F1));
    // ApplicationShortcut lets F1 and F3 work from any of the program's windows, not only when the
    // main window has focus.
    N_about_prog_general->setShortcutContext(Qt::ApplicationShortcut);
    help->addSeparator();
    N_ProgrammHelp = help->addAction(Q("Справка программы"), this, &TF_MainForm::N_ProgrammHelpClick);
    N_ProgrammHelp->setShortcut(QKeySequence(Qt::Key_F3));
    N_ProgrammHelp->setShortcutContext(Qt::ApplicationShortcut);

    PMTree = new QMenu(this);
    PMTree->setObjectName("PMTree");
}

void TF_MainForm::BuildTray() {
    PM_TrayIcon = new QMenu(this);
    // The tray menu is built even when no tray exists; only the icon depends on one.
    N_ExitMenuIcon = PM_TrayIcon->addAction(Q("Выход"), this, &TF_MainForm::N_ExitMenuIconClick);
    N_RestoreTrayIcon = PM_TrayIcon->addAction(Q("Раскрыть"), this, &TF_MainForm::N_RestoreTrayIconClick);
    // Without a tray the window simply minimises.
    if (!QSystemTrayIcon::isSystemTrayAvailable()) return;
    // From here on TrayIcon1 is non-null, which changeEvent and closeEvent use to tell whether a
    // tray exists.
    TrayIcon1 = new QSystemTrayIcon(style()->standardIcon(QStyle::SP_ComputerIcon), this);
    TrayIcon1->setToolTip(windowTitle());
    TrayIcon1->setContextMenu(PM_TrayIcon);
    TrayIcon1->show();
}

void TF_MainForm::CreateDialogs() {
    // The four dialogs are made together on first use; a set PortOptions means all of them exist,
    // so later calls return at once.
    if (PortOptions) return;
    PortOptions = new TfPC_port_options(this);
    LinkOPCTag = new TF_LinkOPCTag(core, this);
    AddingDev = new TF_AddingDev(*core.pDLLsParam, this);
    AboutProg = new TF_about_prog(core.VersionText, this);
}

void TF_MainForm::BuildKeys() {
    // Delete and F2 are taken by the tree's key filter (eventFilter), on the
    // tree only: in a line editor they keep their own meaning.
    connect(TVBoardList, &QTreeWidget::itemDoubleClicked, this, [this] { OpenSelected(); });
    // The tree expands on a double click by default: the node's settings open instead.
    TVBoardList->setExpandsOnDoubleClick(false);
}

namespace {
// The window's layout lives in the program's state folder, not in a desktop
// wide settings file: each installation (and each test) keeps its own.
std::unique_ptr<QSettings> LayoutSettings() {
    // An empty state folder means no layout is kept: RestoreLayout and SaveLayout then both do
    // nothing.
    const std::string dir = StateDir();
    if (dir.empty()) return nullptr;
    return std::make_unique<QSettings>(QString::fromStdString(dir + "/window.ini"), QSettings::IniFormat);
}
}  // namespace

void TF_MainForm::RestoreLayout() {
    const auto settings = LayoutSettings();
    if (!settings) return;
    // An empty value, as on a first run, keeps the size and splitter sizes set in BuildControls.
    if (const QByteArray g = settings->value("window/geometry").toByteArray(); !g.isEmpty()) restoreGeometry(g);
    if (const QByteArray sp = settings->value("window/splitter").toByteArray(); !sp.isEmpty())
        Splitter->restoreState(sp);
}

void TF_MainForm::SaveLayout() {
    const auto settings = LayoutSettings();
    if (!settings) return;
    // Geometry and splitter state are stored as Qt's opaque byte arrays under the window group,
    // and RestoreLayout reads them back.
    settings->setValue("window/geometry", saveGeometry());
    settings->setValue("window/splitter", Splitter->saveState());
}

// ---- mode and time type ----

void TF_MainForm::RB_ViewDevModeClick() {
    if (!core.EnterViewMode()) {
        // Validation failed: configuration mode stays, its button selected.
        RB_CfgMode->setChecked(true);
        RB_ViewDevMode->setChecked(false);
    }
    // Whether or not the mode changed, SyncControls brings the buttons in line with the core.
    SyncControls();
}

void TF_MainForm::RB_SystemTimeClick() {
    core.SelectSystemTime();
    SyncControls();
}

void TF_MainForm::RB_LocalTimeClick() {
    core.SelectLocalTime();
    SyncControls();
}

void TF_MainForm::SyncControls() {
    // The buttons' signals are blocked while their checks are set here, so these programmatic
    // changes reach no handler.
    const QSignalBlocker b1(RB_CfgMode), b2(RB_ViewDevMode), b3(RB_SystemTime), b4(RB_LocalTime);
    if (core.LiveMode) {
        Lb_Mode->setText(Q("Режим просмотра"));
        RB_ViewDevMode->setChecked(true);
        RB_CfgMode->setChecked(false);
    } else {
        RB_CfgMode->setChecked(true);
        RB_ViewDevMode->setChecked(false);
    }
    // Clearing the configuration is offered only outside live mode.
    N_ClearCfg->setEnabled(!core.LiveMode);
    // Both buttons may end unchecked when the core has neither time type selected, which is why
    // auto-exclusion is off.
    RB_SystemTime->setChecked(core.SystemTimeSelected());
    RB_LocalTime->setChecked(core.LocalTimeSelected());
}

// ---- main menu ----

void TF_MainForm::N_WrCfgClick() {
    ExeDirCurrent();
    SaveConfig(core, ConfigFile());
}

bool TF_MainForm::LoadAndShow(const std::string &file) {
    // The live views stop before the load changes the objects they read.
    if (Details) Details->StopTimers();
    const bool whole = LoadConfig(core, file);
    SyncControls();
    // When LoadConfig returns true the tree is fully expanded; otherwise it is only rebuilt.
    if (whole)
        ExpandAll();
    else
        RefreshTree();
    return whole;
}

void TF_MainForm::N_RdCfgClick() {
    // The load asks the mode itself: outside configuration mode it only
    // tells the operator why not.
    LoadAndShow(ConfigFile());
}

void TF_MainForm::N_ClearCfgClick() {
    // Nothing is asked when the editor refuses changes.
    if (!editor_.Editable()) return;
    const bool empty = core.Ports().empty() && core.Groups().empty();
    // An empty configuration is cleared without a question; otherwise only an explicit Yes goes
    // on, with Cancel as the default answer.
    if (!empty && Dialogs().ask(MsgKind::Warning,
                                "Удалить из конфигурации все порты, устройства, группы и теги?\n"
                                "Файл конфигурации не меняется, пока конфигурация не сохранена.",
                                kCaption, Choice::YesCancel, Answer::Cancel) != Answer::Yes)
        return;
    // As in LoadAndShow, the live views stop before the objects they show are removed.
    if (Details) Details->StopTimers();
    editor_.Clear();
    RefreshTree();
}

void TF_MainForm::N_WrCfg_ByFileNameClick() {
    const QString dir = Q(ExeDirCurrent());
    // The dialog opens in the folder that ExeDirCurrent returns.
    QFileDialog dlg(this, QString(), dir, Q(kFileFilter));
    // Qt's own dialog: it speaks the program's language on every desktop.
    dlg.setOption(QFileDialog::DontUseNativeDialog);
    dlg.setAcceptMode(QFileDialog::AcceptSave);
    dlg.setFileMode(QFileDialog::AnyFile);
    dlg.setDefaultSuffix("xml");
    // A cancelled dialog or an empty selection saves nothing; the default suffix adds .xml to a
    // bare name.
    if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty()) return;
    SaveConfig(core, dlg.selectedFiles().first().toStdString());
}

void TF_MainForm::N_RdCfg_ByFileNameClick() {
    // The mode is checked before the dialog, so outside configuration mode no file is picked in
    // vain.
    if (!core.CfgModeOnly()) return;
    const QString dir = Q(ExeDirCurrent());
    QFileDialog dlg(this, QString(), dir, Q(kFileFilter));
    dlg.setOption(QFileDialog::DontUseNativeDialog);
    dlg.setAcceptMode(QFileDialog::AcceptOpen);
    dlg.setFileMode(QFileDialog::ExistingFile);
    if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty()) return;
    const QString file = dlg.selectedFiles().first();
    // A file that has gone since it was picked is not loaded; the load is given its absolute path.
    if (!QFileInfo::exists(file)) return;
    LoadAndShow(QFileInfo(file).absoluteFilePath().toStdString());
}

void TF_MainForm::N_about_prog_generalClick() {
    // AboutProg exists only after CreateDialogs has run.
    CreateDialogs();
    AboutProg->exec();
}

// The guide is looked for relative to the running program's folder and opened by the desktop's
// handler.
void TF_MainForm::N_ProgrammHelpClick() { OpenGuide(QCoreApplication::applicationDirPath(), DesktopOpener()); }

// ---- tray ----

void TF_MainForm::N_ExitMenuIconClick() { close(); }

void TF_MainForm::N_RestoreTrayIconClick() {
    // Clearing both flags brings the window back at its normal size before it is shown, raised and
    // given focus.
    setWindowState(windowState() & ~(Qt::WindowMinimized | Qt::WindowMaximized));
    showNormal();
    raise();
    activateWindow();
}

void TF_MainForm::changeEvent(QEvent *e) {
    // The base class handles the event first; the hide is queued so that it runs after the state
    // change has finished, not during its handling.
    QMainWindow::changeEvent(e);
    // With a tray the minimised program leaves the task bar; "Раскрыть"
    // brings it back.
    if (e->type() == QEvent::WindowStateChange && TrayIcon1 && (windowState() & Qt::WindowMinimized))
        QMetaObject::invokeMethod(this, &QWidget::hide, Qt::QueuedConnection);
}

void TF_MainForm::closeEvent(QCloseEvent *e) {
    // closing_ makes the shutdown steps run only once, even when another close arrives during or
    // after them.
    if (!closing_) {
        // The operator's own close may be taken back at the save question; a
        // close the program asked for (a signal, a No in an error box) may not.
        if (!core.CloseRequested() && !core.ConfirmClose()) {
            // Ignoring the event keeps the window open, and closing_ stays false, so a later close
            // asks again.
            e->ignore();
            return;
        }
        closing_ = true;
        // The layout is saved while the window and splitter still hold their state, before the
        // core closes.
        SaveLayout();
        // HealthTimer and the live views stop before core.Close, so no tick reads the core once it
        // is closed.
        if (HealthTimer) HealthTimer->stop();
        if (Details) Details->StopTimers();
        core.Close();
        if (TrayIcon1) TrayIcon1->hide();
    }
    // A repeated close is accepted without repeating the shutdown steps.
    e->accept();
}
