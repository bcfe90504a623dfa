// CAppCore: the application core. Owns the configuration (ports, groups, the
// plug-in registry, the tree model), the operating mode, live operation
// (the tag publisher and the 500 ms run loop that drives it) and the OPC
// service.
// The window is a view over it and the unattended program runs it alone:
// both talk to the operator only through the dialog service, and both close
// through RequestClose, which asks the shell to end and then call Close.
//
// Everything here belongs to the GUI thread ([ui]); the polling threads reach
// the device records only through the port objects' data locks.
// Lock order: csLive (the tag publisher's) before a port's data lock before
// opcgate's own locks.
#pragma once

#include <QSocketNotifier>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Ccom_obj.h"
#include "Cdllsparam.h"
#include "Config_tree.h"
#include "Fresh_values.h"
#include "Opc_tags_group.h"
#include "Tag_publisher.h"
#include "sparkplug_types.h"

class PlantLink;

// The tree's two roots.
inline constexpr const char *kPortsRootText = "COM порты";
inline constexpr const char *kTagsRootText = "Переменные";

// The encoding of the configuration file a configuration was read from; its
// saves write the same. UTF-8 files may start with the byte order mark, which
// is kept.
enum class CfgFileEncoding : uint8_t { Windows1251, Utf8, Utf8WithBom };

class CAppCore {
public:
    // The plug-in registry scans plugsDir at once (its messages come first);
    // "Локальное" is selected; VersionText is the build's version.
    explicit CAppCore(const std::string &plugsDir = PlugsDir());  // [ui]
    // Stops publishing and the OPC service if still running, then closes every
    // port and destroys the configuration.
    ~CAppCore();  // [ui]
    CAppCore(const CAppCore &) = delete;
    CAppCore &operator=(const CAppCore &) = delete;

    // ---- configuration ----
    // The ports with their devices, the groups with their tags, the tree
    // model (their nodes, in display order) and the changed flag. Readers
    // take the const forms; the configuration editor, the configuration
    // loader and teardown are the writers, and keep the lists and the tree
    // in step.
    using PortList = std::vector<std::unique_ptr<CCOM_Obj>>;
    using GroupList = std::vector<std::unique_ptr<COPC_Tags_Group>>;
    PortList &Ports() { return vCOM_Objects; }                  // [ui]
    const PortList &Ports() const { return vCOM_Objects; }      // [ui]
    GroupList &Groups() { return vOPC_Groups; }                 // [ui]
    const GroupList &Groups() const { return vOPC_Groups; }     // [ui]
    ConfigTree &ConfigTreeModel() { return Tree; }              // [ui]
    const ConfigTree &ConfigTreeModel() const { return Tree; }  // [ui]
    bool Changed() const { return CfgChanged; }                 // [ui]
    void SetChanged(bool changed) { CfgChanged = changed; }     // [ui]

    // What the last load left out of its file: the file (an absolute path)
    // and one line for the operator per part of it that is not in the
    // configuration (a port, a device, a group, tags, a tag's link). Empty
    // parts: the configuration holds the whole file. Saving over that file
    // asks first while parts are missing; set by the loader and by a save
    // over the file.
    struct PartialLoad {
        std::string file;
        std::vector<std::string> missing;
    };
    const PartialLoad &Partial() const { return partial_; }                  // [ui]
    bool IsPartial() const { return !partial_.missing.empty(); }             // [ui]
    void SetPartial(PartialLoad partial) { partial_ = std::move(partial); }  // [ui]

    std::unique_ptr<CDLLsParam> pDLLsParam;
    std::string VersionText;  // " 1.0.0.0": one leading blank, four numbers

    // Resets the tree to its two empty roots.
    void ResetTree();  // [ui]

    // Set by each load that read its file; "Очистка" leaves it, since the
    // configuration still goes back to that file. Until a load: windows-1251.
    CfgFileEncoding FileEncoding = CfgFileEncoding::Windows1251;  // [ui]

    // ---- time type ----
    // The two time buttons; they exclude each other, but a loaded file may
    // leave neither selected.
    bool SystemTimeSelected() const { return systemTime_; }  // [ui]
    bool LocalTimeSelected() const { return localTime_; }    // [ui]
    // A button becomes selected (by the operator or a load): the other one
    // is deselected, every device stamps accordingly, the changed flag is set.
    void SelectSystemTime();  // [ui]
    void SelectLocalTime();   // [ui]
    // A load may deselect a button without selecting the other.
    void DeselectTimeButtons();  // [ui]
    // The LocalTime byte of every device's link record (1 local, 0 system).
    // The drivers read it atomically while they poll.
    void SetTimeType(uint8_t v);  // [ui]

    // ---- modes ----
    bool LiveMode = false;
    // True in configuration mode; else tells the operator why not and is false.
    bool CfgModeOnly();  // [ui]
    // The validation before view mode: true when it passes, else one message
    // listing every problem.
    bool CheckConfig();  // [ui]
    // "Просмотр устройств" selected: validates and starts live operation once.
    // False when the validation failed (configuration mode is kept).
    bool EnterViewMode();  // [ui]

    // ---- OPC identity, registration, service ----
    void SetServerIdentity();  // [ui]
    // "-R" / "-U" (any letter case) register or unregister the server and
    // report the result, with the reason of a failure; the program then
    // ends. Anything else: NotAsked.
    enum class Registration { NotAsked, Done, Failed };
    Registration RegistrationCheck(const std::string &firstArg);  // [ui]
    void StartOpc();                                              // [ui]
    void StopOpc();                                               // [ui] harmless when stopped
    bool ServerRunning() const { return ServerFlag != nullptr; }  // [ui]

    // ---- live operation ----
    // Copies of the configured tags, group by group, as last published.
    const std::vector<COPC_Tag_Obj> &LiveTags() const { return publisher_.Tags(); }  // [ui]
    size_t LiveTagCount() const { return publisher_.Tags().size(); }                 // [ui]
    // Copies the tags, creates the OPC tags, publishes the first values,
    // starts the service, resumes polling and switches on the run loop.
    void StartLive();  // [ui]
    // One publishing pass over the live tags.
    void PublishTick() { publisher_.Pass(); }  // [ui]
    // One run-loop tick: a pass, unless one is still in progress further up
    // this stack (an error box of an earlier pass is open). A failure escaping
    // the pass stops the run loop and tells the operator; polling goes on.
    void RunLoopTick();                                       // [ui]
    bool RunLoopActive() const { return Timer1.isActive(); }  // [ui]
    // Stops publishing (a live view found a device it cannot read); polling goes on.
    void StopRunLoop() { Timer1.stop(); }  // [ui]
    static constexpr int kRunLoopMs = 500;
    // The MQTT publishing's state (connected, sent, buffered, dropped); all
    // zero when it does not run (no sparkplug.conf, or it was refused).
    sparkplug::Status PlantStatus() const;                   // [ui]
    bool PlantRunning() const { return plant_ != nullptr; }  // [ui]
    // A port's tags are published when a poll of the port brings new records
    // (FreshValues), at most once in this many ms per port: the marks of a
    // faster line wait for the rest of it, and are then published together.
    static constexpr int kFreshEveryMs = 20;
    // The ports marked since their last publishing, each whose kFreshEveryMs
    // has passed published now (a pass over its tags), the others when theirs
    // has. Nothing while the run loop is off or a pass is in progress further
    // up this stack (the next tick or mark sees to them).
    void PublishFresh();  // [ui]

    // ---- communication statistics ----
    // One line per port and per device: "COM3: Запросов 120, ...",
    // "COM3, адрес 2 (Сокол-1): ...".
    std::vector<std::string> StatsReport() const;  // [ui]
    // Writes StatsReport to the log; the run loop does so every hour of
    // live operation, the unattended program also on SIGUSR1.
    void LogStats() const;  // [ui]
    static constexpr std::chrono::minutes kStatsLogEvery{60};

    // ---- closing ----
    // Asks the shell to close (the window, or the unattended event loop); set
    // by the shell. Until then a request is only remembered.
    std::function<void()> closeRequested;
    bool CloseRequested() const { return closeRequestedFlag_; }  // [ui]
    void RequestClose();                                         // [ui]
    // Saves the configuration under the default name in the program's folder;
    // set by the configuration layer. False when it could not be written.
    std::function<bool()> saveDefault;
    // The operator's own close (the window's close box or button, "Выход"),
    // asked before Close: when the configuration changed, "Сохранить
    // конфигурацию?" with Yes, No and Cancel, Cancel the default. Yes saves,
    // and a save that did not happen keeps the program open, as Cancel does;
    // No goes on without saving. True when the close may go on; Close then
    // asks nothing more.
    bool ConfirmClose();  // [ui]
    // The close sequence: run loop off, OPC service stopped, the save question
    // (Yes or No, No the default) when the configuration changed and
    // ConfirmClose has not asked, the plug-in registry destroyed.
    void Close();  // [ui]

    // The mode or the live state changed (for the window's controls).
    std::function<void()> modeChanged;

private:
    // The configuration, behind the accessors above.
    PortList vCOM_Objects;
    GroupList vOPC_Groups;
    ConfigTree Tree;
    bool CfgChanged = false;

    uint8_t *ServerFlag = nullptr;  // 1 while the service runs
    QTimer Timer1;
    bool systemTime_ = false;
    bool localTime_ = false;
    bool inTick_ = false;  // a pass is running (a nested tick is skipped)
    // The polling threads' marks (their port's devices have new records),
    // and when each port's tags were last published for them.
    FreshValues fresh_;
    std::vector<std::chrono::steady_clock::time_point> freshAt_;  // [ui] by port
    QTimer freshTimer_;  // single shot: the next port whose kFreshEveryMs is due
    // The polling threads' wake: they write the event counter, its notifier
    // runs PublishFresh on this thread. Nothing is handed over with it: the
    // marks are read under FreshValues' lock.
    int freshEvent_ = -1;
    std::unique_ptr<QSocketNotifier> freshNotifier_;
    // Takes the polling threads' marks out of use: none is made once it returns.
    void StopFresh();  // [ui]
    std::chrono::steady_clock::time_point statsLogged_ = std::chrono::steady_clock::now();
    bool closeRequestedFlag_ = false;
    bool closeConfirmed_ = false;  // ConfirmClose let the close go on
    bool closed_ = false;
    PartialLoad partial_;
    TagPublisher publisher_{*this};
    std::unique_ptr<PlantLink> plant_;  // MQTT publishing, while live and configured
    void StopPlant();                   // [ui]
};

// The program's version from the build, as " a.b.c.d".
std::string BuildVersionText();  // [any]
