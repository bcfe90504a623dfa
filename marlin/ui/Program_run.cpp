#include "Program_run.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "App_core.h"
#include "Single_instance.h"
#include "Zem_conver.h"
#include "cfg_file.h"
#include "dialogs.h"

namespace {

// SIGTERM, SIGINT and SIGUSR1 reach the event loop through a pipe, one
// byte per signal: 'S' for SIGUSR1, 'T' for the others.
int g_signalPipe[2] = {-1, -1};

void OnSignal(int signo) {
    const char c = signo == SIGUSR1 ? 'S' : 'T';
    (void)!write(g_signalPipe[1], &c, 1);
}

}  // namespace

std::unique_ptr<QSocketNotifier> CatchTermination(std::function<void()> onSignal, std::function<void()> onStats) {
    if (pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return nullptr;
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    if (onStats) sigaction(SIGUSR1, &sa, nullptr);
    auto notifier = std::make_unique<QSocketNotifier>(g_signalPipe[0], QSocketNotifier::Read);
    QObject::connect(notifier.get(), &QSocketNotifier::activated,
                     [onSignal = std::move(onSignal), onStats = std::move(onStats)] {
                         char buf[16];
                         bool terminate = false, stats = false;
                         for (ssize_t n; (n = read(g_signalPipe[0], buf, sizeof buf)) > 0;)
                             for (ssize_t i = 0; i < n; ++i) (buf[i] == 'S' ? stats : terminate) = true;
                         if (stats && onStats) onStats();
                         if (terminate) onSignal();
                     });
    return notifier;
}

ProgramOptions ParseOptions(const std::vector<std::string> &args) {
    ProgramOptions o;
    std::vector<std::string> rest;
    for (const std::string &a : args) {
        if (a == "--unattended")
            o.unattended = true;
        else
            rest.push_back(a);
    }
    if (!rest.empty()) o.firstArg = rest.front();
    o.command = o.firstArg;
    std::transform(o.command.begin(), o.command.end(), o.command.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return o;
}

bool HaveDisplay() {
    const char *platform = std::getenv("QT_QPA_PLATFORM");
    if (platform && (std::strcmp(platform, "offscreen") == 0 || std::strcmp(platform, "minimal") == 0)) return false;
    const char *x = std::getenv("DISPLAY");
    const char *w = std::getenv("WAYLAND_DISPLAY");
    return (x && *x) || (w && *w);
}

int RunUnattended(int argc, char **argv, const ProgramOptions &options) {
    QCoreApplication app(argc, argv);
    SingleInstance instance;
    if (!instance.Acquire()) {
        Dialogs().message(MsgKind::Warning, "Приложение Marlin уже запущено!", "Marlin");
        SingleInstance::PokeRunning();
        return kExitOk;
    }

    CAppCore core;  // scans the plug-ins first: their messages come before anything else
    core.saveDefault = [&core] { return SaveDefaultConfig(core); };
    if (core.RegistrationCheck(options.firstArg)) return kExitOk;

    bool quitting = false;
    core.closeRequested = [&quitting] {
        quitting = true;
        QCoreApplication::exit(kExitOk);
    };
    const auto notifier = CatchTermination(
        [&core] {
            Dialogs().log("завершение по сигналу");
            core.RequestClose();
        },
        [&core] { core.LogStats(); });
    instance.Listen([] { Dialogs().log("повторный запуск: окна нет, программа продолжает работу без него"); });

    core.LiveMode = false;
    const bool loaded = LoadConfig(core, kDefaultConfigFile);
    int code = kExitOk;
    if (options.command == "-CFG") {
        Dialogs().log("режим конфигурации требует окна программы; без дисплея обслуживать нечего");
        code = kExitNothingToServe;
    } else if (!loaded) {
        Dialogs().log("конфигурация \"" + std::string(kDefaultConfigFile) + "\" в " + ExeDirCurrent() +
                      " не загружена полностью; обслуживание не начато");
        code = kExitNoConfiguration;
    } else if (!core.EnterViewMode()) {
        Dialogs().log("конфигурация не прошла проверку; обслуживание не начато");
        code = kExitInvalid;
    }
    core.SetChanged(false);  // loading and starting are no changes

    if (code == kExitOk && !quitting && !core.CloseRequested()) {
        size_t linked = 0;
        for (const auto &t : core.LiveTags()) linked += t.Linked ? 1 : 0;
        Dialogs().log("обслуживание начато: портов " + std::to_string(core.Ports().size()) + ", тегов " +
                      std::to_string(linked));
        app.exec();
    }
    core.Close();
    return code;
}
