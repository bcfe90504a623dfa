#include "Program_window.h"

#include <QApplication>

#include "App_core.h"
#include "Box_dialogs.h"
#include "Mainform.h"
#include "Single_instance.h"
#include "cfg_file.h"

int RunWithWindow(int argc, char **argv, const ProgramOptions &options) {
    QApplication app(argc, argv);
    BoxDialogs boxes;
    const ScopedDialogService service(boxes);

    SingleInstance instance;
    if (!instance.Acquire()) {
        Dialogs().message(MsgKind::Warning, "Приложение Marlin уже запущено!", "Marlin");
        SingleInstance::PokeRunning();
        return kExitOk;
    }

    CAppCore core;  // scans the plug-ins first: their messages come before the window
    core.saveDefault = [&core] { return SaveDefaultConfig(core); };
    if (core.RegistrationCheck(options.firstArg)) return kExitOk;

    // The windows, each kept for the life of the program.
    TF_MainForm form(core);
    form.CreateDialogs();
    // Closing is queued: a request may come from deep inside a pass or a box.
    core.closeRequested = [&form] { QMetaObject::invokeMethod(&form, &QWidget::close, Qt::QueuedConnection); };
    instance.Listen([&form] { form.N_RestoreTrayIconClick(); });
    // SIGTERM and SIGINT close the window as its close box does.
    const auto notifier = CatchTermination([&core] { core.RequestClose(); });

    // Creation: shown normally, then the configuration, then the start mode.
    form.showNormal();
    core.LiveMode = false;
    // A load that stopped part way (the operator has been told) stays in
    // configuration mode, as the unattended program serves nothing then.
    const bool loaded = form.LoadAndShow(kDefaultConfigFile);
    if (loaded && options.command != "-CFG") form.RB_ViewDevModeClick();
    core.SetChanged(false);  // loading and starting are no changes

    if (!core.CloseRequested()) app.exec();
    core.Close();  // already done when the window closed
    return kExitOk;
}
