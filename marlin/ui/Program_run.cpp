/*
 * Runs the program without a window. Signals become event-loop callbacks through a non-blocking
 * pipe, and the command line becomes ProgramOptions. RunUnattended works in a fixed order: it
 * takes the single-instance lock, builds the core, handles -R/-U, installs the close and signal
 * handlers, loads the configuration, enters view mode and runs the event loop. The core is closed
 * at the end of every path that gets past registration.
 */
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
#include <filesystem>

#include "App_core.h"
#include "Config_location.h"
#include "Endpoint_watch.h"
#include "Single_instance.h"
#include "Zem_conver.h"
#include "cfg_file.h"
#include "dialogs.h"

namespace {

// SIGTERM, SIGINT, SIGHUP and SIGUSR1 reach the event loop through a pipe,
// one byte per signal: 'S' for SIGUSR1, 'T' for the others.
int g_signalPipe[2] = {-1, -1};

// Runs in signal context, so it only writes one byte. The pipe is non-blocking, so a full pipe
// drops the byte instead of stalling the handler, and the bytes already queued still wake the
// notifier.
void OnSignal(int signo) {
    const char c = signo == SIGUSR1 ? 'S' : 'T';
    (void)!write(g_signalPipe[1], &c, 1);
}

}  // namespace

std::unique_ptr<QSocketNotifier> CatchTermination(std::function<void()> onSignal, std::function<void()> onStats) {
    // If the pipe cannot be made, no handler is installed, the caller gets null and signals keep
    // their default actions.
    if (pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return nullptr;
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    // SA_RESTART makes system calls interrupted by these signals resume instead of failing with
    // EINTR.
    sa.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    // A closed terminal or a service manager's reload: the same close.
    sigaction(SIGHUP, &sa, nullptr);
    // Without onStats, SIGUSR1 keeps its default action, which ends the process.
    if (onStats) sigaction(SIGUSR1, &sa, nullptr);
    auto notifier = std::make_unique<QSocketNotifier>(g_signalPipe[0], QSocketNotifier::Read);
    QObject::connect(notifier.get(), &QSocketNotifier::activated,
                     [onSignal = std::move(onSignal), onStats = std::move(onStats)] {
                         char buf[16];
                         bool terminate = false, stats = false;
                         // Reads until the empty non-blocking pipe returns -1, so signals that
                         // arrive together collapse into flags. For example, "TST" sets both flags
                         // and gives one onStats call, then one onSignal call.
                         for (ssize_t n; (n = read(g_signalPipe[0], buf, sizeof buf)) > 0;)
                             for (ssize_t i = 0; i < n; ++i) (buf[i] == 'S' ? stats : terminate) = true;
                         // Stats come first, so statistics asked for together with a close are
                         // still logged before the close is requested.
                         if (stats && onStats) onStats();
                         if (terminate) onSignal();
                     });
    return notifier;
}

ProgramOptions ParseOptions(const std::vector<std::string> &args) {
    ProgramOptions o;
    std::vector<std::string> rest;
    // An empty name is an error. Otherwise the path is made absolute against the current directory
    // and normalised: "cfg/../a.cfg" run from /opt becomes "/opt/a.cfg". If that fails, the name
    // is kept as given.
    auto takeConfig = [&o](const std::string &file) {
        if (file.empty()) {
            o.error = "после --config нужно имя файла конфигурации";
            return;
        }
        std::error_code ec;
        const std::filesystem::path absolute = std::filesystem::absolute(file, ec);
        o.configFile = ec ? file : absolute.lexically_normal().string();
    };
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string &a = args[i];
        if (a == "--unattended") {
            o.unattended = true;
        } else if (a == "--help" || a == "-h") {
            o.help = true;
        } else if (a == "--version") {
            o.version = true;
        } else if (a == "--config") {
            // ++i consumes the value so it is not also taken as a positional argument. "--config"
            // as the last argument passes an empty name and so sets the error.
            takeConfig(i + 1 < args.size() ? args[++i] : std::string());
        } else if (a.rfind("--config=", 0) == 0) {
            // 9 is the length of "--config=". "--config=" with nothing after it is an error.
            takeConfig(a.substr(9));
        } else if (a.rfind("--", 0) == 0) {
            // Only the first unknown option is reported; later ones leave the message alone.
            if (o.error.empty()) o.error = "неизвестный параметр " + a;
        } else {
            rest.push_back(a);
        }
    }
    // Only the first positional argument is used. firstArg keeps its case for the registration
    // check, while command is upper-cased for comparison, so "-cfg" matches "-CFG".
    if (!rest.empty()) o.firstArg = rest.front();
    o.command = o.firstArg;
    std::transform(o.command.begin(), o.command.end(), o.command.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return o;
}

std::string UsageText() {
    return std::string("Использование: marlin [-R | -U | -CFG] [--unattended] [--config ФАЙЛ]\n"
                       "OPC-сервер Marlin: опрашивает приборы на последовательных линиях и обслуживает\n"
                       "их теги клиентам OPC UA.\n"
                       "\n"
                       "  -R              зарегистрировать OPC-сервер и завершить работу\n"
                       "  -U              снять регистрацию и завершить работу\n"
                       "  -CFG            остаться в режиме конфигурации (нужно окно)\n"
                       "  --unattended    работать без окна, даже когда есть дисплей\n"
                       "  --config ФАЙЛ   файл конфигурации: загружается при запуске, в него же\n"
                       "                  сохраняется (по умолчанию ") +
           kDefaultConfigFile +
           " в папке программы)\n"
           "  -h, --help      эта справка\n"
           "  --version       версия программы\n"
           "\n"
           "Коды завершения:\n"
           "  0   работа закончена штатно (сигнал, -R/-U выполнены, второй экземпляр)\n"
           "  1   непредвиденная ошибка при запуске\n"
           "  2   файл конфигурации отсутствует или его загрузка остановлена\n"
           "  3   конфигурация не прошла проверку перед обслуживанием\n"
           "  4   -CFG без окна\n"
           "  5   без окна: OPC UA не может обслуживать клиентов (нет Node.js, настройки\n"
           "      отвергнуты, порт занят) или его процесс завершается раз за разом\n"
           "  6   -R/-U не выполнены\n"
           "  64  ошибка в командной строке\n";
}

bool HaveDisplay() {
    const char *platform = std::getenv("QT_QPA_PLATFORM");
    // The offscreen and minimal platforms count as no display even when DISPLAY is set.
    if (platform && (std::strcmp(platform, "offscreen") == 0 || std::strcmp(platform, "minimal") == 0)) return false;
    const char *x = std::getenv("DISPLAY");
    const char *w = std::getenv("WAYLAND_DISPLAY");
    return (x && *x) || (w && *w);
}

int RunUnattended(int argc, char **argv, const ProgramOptions &options) {
    QCoreApplication app(argc, argv);
    SingleInstance instance;
    // A second instance warns, notifies the running one and exits with kExitOk.
    if (!instance.Acquire()) {
        Dialogs().message(MsgKind::Warning, "Приложение Marlin уже запущено!", "Marlin");
        SingleInstance::PokeRunning();
        return kExitOk;
    }

    CAppCore core;  // scans the plug-ins first: their messages come before anything else
    const std::string config = ConfigFile();
    // Saving writes back to the same file the configuration is loaded from.
    core.saveDefault = [&core, config] { return SaveConfig(core, config); };
    // -R/-U end here, before any handler is installed or anything is loaded.
    switch (core.RegistrationCheck(options.firstArg)) {
    case CAppCore::Registration::Done: return kExitOk;
    case CAppCore::Registration::Failed: return kExitRegistration;
    case CAppCore::Registration::NotAsked: break;
    }

    int code = kExitOk;
    bool quitting = false;
    // Besides ending the loop, this sets quitting, so the checks below also see a close that came
    // before exec.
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
    // Serving is said once the endpoint listens, not before; an endpoint
    // that cannot serve ends the program, so that the service manager sees it.
    bool served = false;
    EndpointWatch endpoint(
        [&core, &served](const std::string &urls) {
            // The first success logs the start with the number of ports and linked tags. Any later
            // success is logged as a resumption.
            if (served) {
                Dialogs().log("OPC UA: обслуживание клиентов возобновлено: " + urls);
                return;
            }
            served = true;
            size_t linked = 0;
            for (const auto &t : core.LiveTags()) linked += t.Linked ? 1 : 0;
            Dialogs().log("обслуживание начато: портов " + std::to_string(core.Ports().size()) + ", тегов " +
                          std::to_string(linked) + "; OPC UA: " + urls);
        },
        [&code, &core](const std::string &why) {
            Dialogs().log("OPC UA: сервер не может обслуживать клиентов: " + why + "; программа завершается с кодом " +
                          std::to_string(kExitEndpoint));
            // The code is set before the close is requested, so the function returns kExitEndpoint
            // rather than kExitOk.
            code = kExitEndpoint;
            core.RequestClose();
        });

    // The configuration is loaded with live operation off.
    core.LiveMode = false;
    const bool loaded = LoadConfig(core, config);
    // A signal that came during the load is taken before serving begins.
    QCoreApplication::processEvents();
    // The order of these checks picks the exit code. A close by signal wins and leaves 0; then
    // -CFG gives kExitNothingToServe, an incomplete load gives kExitNoConfiguration, and a failed
    // validation gives kExitInvalid.
    if (quitting || core.CloseRequested()) {
        // closed by a signal: nothing more is started
    } else if (options.command == "-CFG") {
        Dialogs().log("режим конфигурации требует окна программы; без дисплея обслуживать нечего");
        code = kExitNothingToServe;
    } else if (!loaded) {
        Dialogs().log("конфигурация \"" + config + "\" не загружена полностью; обслуживание не начато");
        code = kExitNoConfiguration;
    } else if (!core.EnterViewMode()) {
        Dialogs().log("конфигурация не прошла проверку; обслуживание не начато");
        code = kExitInvalid;
    }
    core.SetChanged(false);  // loading and starting are no changes

    // The event loop runs only when every check left kExitOk and no close was requested.
    if (code == kExitOk && !quitting && !core.CloseRequested()) {
        endpoint.Check();  // a settings file refused at the start ends it here
        if (!core.CloseRequested()) app.exec();
    }
    // Reached on every path after registration, including failed checks, so the core is always
    // closed before returning.
    core.Close();
    return code;
}
