#include "App_core.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>

#include "Cfg_teardown.h"
#include "Plant_link.h"
#include "Zem_conver.h"
#include "dialogs.h"
#include "opcgate.h"

std::string BuildVersionText() { return std::string(" ") + MARLIN_VERSION_TEXT; }

CAppCore::CAppCore(const std::string &plugsDir) {
    pDLLsParam = std::make_unique<CDLLsParam>(plugsDir);
    SelectLocalTime();
    VersionText = BuildVersionText();
    ResetTree();
    Timer1.setInterval(kRunLoopMs);
    Timer1.callOnTimeout([this] { RunLoopTick(); });
    freshTimer_.setSingleShot(true);
    freshTimer_.callOnTimeout([this] { PublishFresh(); });
    freshEvent_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (freshEvent_ >= 0) {
        freshNotifier_ = std::make_unique<QSocketNotifier>(freshEvent_, QSocketNotifier::Read);
        QObject::connect(freshNotifier_.get(), &QSocketNotifier::activated, [this] {
            uint64_t count = 0;
            while (read(freshEvent_, &count, sizeof count) < 0 && errno == EINTR) {
            }
            PublishFresh();
        });
    }
    // VariantToText's No answer closes the program the ordinary way.
    SetCloseMainWindowHook([this] { RequestClose(); });
}

CAppCore::~CAppCore() {
    SetCloseMainWindowHook(nullptr);
    Timer1.stop();
    StopFresh();
    StopOpc();
    StopPlant();
    publisher_.Clear();
    // The polling threads finish the exchange in flight before the ports
    // close under them, so no driver reports a failed request on the way out.
    for (auto &port : vCOM_Objects) port->pPollThread->Terminate();
    for (auto &port : vCOM_Objects) port->pPollThread->WaitEnded(CCOM_Obj::kPollStopWait);
    TearDownConfiguration(vCOM_Objects, vOPC_Groups);
    freshNotifier_.reset();
    if (freshEvent_ >= 0) close(freshEvent_);
}

void CAppCore::ResetTree() {
    Tree.clear();
    Tree.push_back({0, kPortsRootText});
    Tree.push_back({0, kTagsRootText});
}

// ---- time type ----

void CAppCore::SetTimeType(uint8_t v) {
    for (auto &port : vCOM_Objects)
        for (auto &dev : port->vCDivObj)
            // The drivers read this byte atomically on the polling threads.
            __atomic_store_n(&dev->Link.LocalTime, v, __ATOMIC_RELAXED);
}

void CAppCore::SelectSystemTime() {
    systemTime_ = true;
    localTime_ = false;
    SetTimeType(0);
    CfgChanged = true;
}

void CAppCore::SelectLocalTime() {
    localTime_ = true;
    systemTime_ = false;
    SetTimeType(1);
    CfgChanged = true;
}

void CAppCore::DeselectTimeButtons() {
    systemTime_ = false;
    localTime_ = false;
}

// ---- modes ----

bool CAppCore::CfgModeOnly() {
    if (!LiveMode) return true;
    Dialogs().message(MsgKind::Warning,
                      "Изменение конфигурации возможно только после перехода в режим \"Конфигурация\"", "Marlin");
    return false;
}

bool CAppCore::EnterViewMode() {
    if (!LiveMode) {
        if (!CheckConfig()) return false;
        LiveMode = true;
        if (modeChanged) modeChanged();
        StartLive();
    }
    if (modeChanged) modeChanged();
    return true;
}

// ---- OPC service ----

namespace {
void OnServerStarted(void *) {
    struct timespec ts {
        0, 1000000
    };
    nanosleep(&ts, nullptr);
}
}  // namespace

void CAppCore::StartOpc() {
    if (ServerFlag) return;  // running already: one service, one flag
    ServerFlag = new uint8_t(1);
    if (StartServer(100, &OnServerStarted, ServerFlag) == 2) {
        delete ServerFlag;  // nothing started: nothing to stop
        ServerFlag = nullptr;
        // The file opcgate read: the one $MARLIN_OPCUA_SETTINGS names, else
        // opcua-endpoint.conf beside the program.
        const char *named = std::getenv("MARLIN_OPCUA_SETTINGS");
        const std::string file = named && *named ? named : "opcua-endpoint.conf";
        Dialogs().message(MsgKind::Error,
                          "Файл настроек OPC UA (" + file +
                              ") отвергнут: OPC-сервер не запущен. Строка с ошибкой названа в журнале.",
                          "Marlin");
    }
}

void CAppCore::StopOpc() {
    StopServer();
    delete ServerFlag;
    ServerFlag = nullptr;
}

// ---- live operation ----

void CAppCore::StartLive() {
    // 1-2. The flat table: a copy of every tag, group by group.
    publisher_.CopyConfiguredTags();
    SetServerIdentity();
    publisher_.CreateTags();
    if (closeRequestedFlag_) return;
    publisher_.CopyInitial();
    // MQTT publishing, when configured: it takes every pass's records.
    plant_ = std::make_unique<PlantLink>(*this);
    if (plant_->Start(publisher_.Tags()))
        publisher_.SetSink(plant_.get());
    else
        plant_.reset();
    StartOpc();
    PublishTick();
    if (closeRequestedFlag_) return;
    // The time type reaches the link records before the first poll, so the
    // very first stamps are made in the selected time base.
    if (systemTime_) SetTimeType(0);
    if (localTime_) SetTimeType(1);
    // A poll's records are published when they come (PublishFresh): the
    // polling threads wake this thread's event loop through the event counter.
    // Without one the tick alone publishes.
    freshAt_.assign(Ports().size(), std::chrono::steady_clock::time_point{});
    if (freshEvent_ >= 0)
        fresh_.Arm(Ports().size(), [fd = freshEvent_] {
            const uint64_t one = 1;
            while (write(fd, &one, sizeof one) < 0 && errno == EINTR) {
            }
        });
    for (size_t i = 0; i < Ports().size(); ++i) Ports()[i]->pPollThread->SetFreshSink(&fresh_, i);
    for (auto &port : Ports()) port->StartPolling();
    Timer1.start();
    if (modeChanged) modeChanged();
}

void CAppCore::StopPlant() {
    publisher_.SetSink(nullptr);
    plant_.reset();
}

sparkplug::Status CAppCore::PlantStatus() const { return plant_ ? plant_->Stats() : sparkplug::Status{}; }

// ---- run loop and closing ----

void CAppCore::RunLoopTick() {
    if (inTick_) return;  // an error box of the pass in progress is open
    inTick_ = true;
    if (LiveMode && std::chrono::steady_clock::now() - statsLogged_ >= kStatsLogEvery) {
        statsLogged_ = std::chrono::steady_clock::now();
        LogStats();
    }
    try {
        PublishTick();
    } catch (...) {
        Timer1.stop();
        Dialogs().message(MsgKind::Error, "Переоткройте программу", "Marlin");
    }
    inTick_ = false;
}

void CAppCore::PublishFresh() {
    fresh_.Rearm();  // the first mark of a port not marked yet wakes this thread again
    if (!Timer1.isActive() || closeRequestedFlag_) return;
    if (inTick_) {
        // A question of a pass is open: the marked ports are looked at again
        // later (their marks wake nothing until they are taken).
        freshTimer_.start(kFreshEveryMs);
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    const auto every = std::chrono::milliseconds(kFreshEveryMs);
    auto next = std::chrono::steady_clock::time_point::max();
    inTick_ = true;
    try {
        for (size_t p = 0; p < freshAt_.size() && !closeRequestedFlag_; ++p) {
            if (!fresh_.Marked(p)) continue;
            if (now - freshAt_[p] < every) {
                next = std::min(next, freshAt_[p] + every);
                continue;
            }
            fresh_.Take(p);
            freshAt_[p] = now;
            publisher_.PassPort(p);
        }
    } catch (...) {
        Timer1.stop();
        Dialogs().message(MsgKind::Error, "Переоткройте программу", "Marlin");
    }
    inTick_ = false;
    if (next != std::chrono::steady_clock::time_point::max()) {
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(next - std::chrono::steady_clock::now());
        const int ms = std::max<int>(1, static_cast<int>(wait.count()));
        if (!freshTimer_.isActive() || freshTimer_.remainingTime() > ms) freshTimer_.start(ms);
    }
}

void CAppCore::StopFresh() {
    for (auto &port : vCOM_Objects)
        if (port->pPollThread) port->pPollThread->SetFreshSink(nullptr, 0);
    fresh_.Disarm();
    freshTimer_.stop();
}

void CAppCore::RequestClose() {
    // Nothing more is published once the program is on its way out.
    Timer1.stop();
    freshTimer_.stop();
    if (closeRequestedFlag_) return;
    closeRequestedFlag_ = true;
    if (closeRequested) closeRequested();
}

bool CAppCore::ConfirmClose() {
    if (!CfgChanged || closeConfirmed_ || closed_) return true;
    const Answer answer =
        Dialogs().ask(MsgKind::Information, kSaveQuestion, "Marlin", Choice::YesNoCancel, Answer::Cancel);
    if (answer == Answer::Cancel) return false;
    if (answer == Answer::Yes) {
        ExeDirCurrent();
        // Not saved (refused, or it could not be written; the operator has
        // been told): the program stays, so that nothing is lost unasked.
        if (saveDefault && !saveDefault()) return false;
    }
    closeConfirmed_ = true;
    return true;
}

void CAppCore::Close() {
    if (closed_) return;
    closed_ = true;
    Timer1.stop();
    StopFresh();
    StopOpc();
    StopPlant();
    // This close cannot be taken back (a signal, a No in an error box, the
    // unattended program): Yes or No, and No, which overwrites nothing, by
    // default.
    if (CfgChanged && !closeConfirmed_ &&
        Dialogs().ask(MsgKind::Information, kSaveQuestion, "Marlin", Choice::YesNo, Answer::No) == Answer::Yes) {
        ExeDirCurrent();
        if (saveDefault) saveDefault();
    }
    pDLLsParam.reset();
}
