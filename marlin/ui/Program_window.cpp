#include "Program_window.h"

#include <QApplication>

#include "App_core.h"
#include "Box_dialogs.h"
#include "Config_location.h"
#include "Endpoint_watch.h"
#include "Mainform.h"
#include "Qt_texts.h"
#include "Single_instance.h"
#include "cfg_file.h"

namespace {
// The key of the endpoint's notice.
constexpr const char *kEndpointNotice = "OPC UA";
}  // namespace

int RunWithWindow(int argc, char **argv, const ProgramOptions &options) {
    QApplication app(argc, argv);
    InstallQtTranslations();
    BoxDialogs boxes;
    const ScopedDialogService service(boxes);

    SingleInstance instance;
    if (!instance.Acquire()) {
        Dialogs().message(MsgKind::Warning, "Приложение Marlin уже запущено!", "Marlin");
        SingleInstance::PokeRunning();
        return kExitOk;
    }

    CAppCore core;  // scans the plug-ins first: their messages come before the window
    core.saveDefault = [&core] { return SaveConfig(core, ConfigFile()); };
    switch (core.RegistrationCheck(options.firstArg)) {
    case CAppCore::Registration::Done: return kExitOk;
    case CAppCore::Registration::Failed: return kExitRegistration;
    case CAppCore::Registration::NotAsked: break;
    }

    // The windows, each kept for the life of the program.
    TF_MainForm form(core);
    form.CreateDialogs();
    // Notices of the ports and the endpoint, and the messages of live
    // operation, go to the journal of events as well.
    boxes.events = [&form](const std::string &key, const std::string &text) {
        form.AddEvent(key, "", text.empty() ? "в норме" : text);
    };
    boxes.messagesToEvents = [&core] { return core.LiveMode; };
    // Closing is queued: a request may come from deep inside a pass or a box.
    core.closeRequested = [&form] { QMetaObject::invokeMethod(&form, &QWidget::close, Qt::QueuedConnection); };
    instance.Listen([&form] { form.N_RestoreTrayIconClick(); });
    // SIGTERM, SIGINT and SIGHUP close the window as its close box does.
    const auto notifier = CatchTermination([&core] { core.RequestClose(); });
    // The endpoint's state: a notice while it cannot serve (the program goes
    // on: the operator sees the devices and may mend the cause).
    const EndpointWatch endpoint(
        [](const std::string &urls) {
            Dialogs().notice(kEndpointNotice, "");
            Dialogs().log("OPC UA: обслуживание клиентов по адресу " + urls);
        },
        [](const std::string &why) {
            Dialogs().notice(kEndpointNotice, "OPC UA: сервер не может обслуживать клиентов: " + why +
                                                  ". Попытки запуска продолжаются.");
        });

    // Creation: shown normally, then the configuration, then the start mode.
    form.showNormal();
    core.LiveMode = false;
    // A load that stopped part way (the operator has been told) stays in
    // configuration mode, as the unattended program serves nothing then.
    const bool loaded = form.LoadAndShow(ConfigFile());
    // A signal that came during the load is taken before serving begins.
    QCoreApplication::processEvents();
    if (loaded && options.command != "-CFG" && !core.CloseRequested()) form.RB_ViewDevModeClick();
    core.SetChanged(false);  // loading and starting are no changes

    if (!core.CloseRequested()) app.exec();
    core.Close();  // already done when the window closed
    return kExitOk;
}
