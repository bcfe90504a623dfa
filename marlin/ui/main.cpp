// Marlin's entry: one instance per user, then the application core run with
// the operator's window when there is a display, without one otherwise.
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "App_core.h"
#include "Config_location.h"
#include "Program_run.h"
#include "Program_window.h"
#include "dialogs.h"

int main(int argc, char **argv) {
    try {
        const ProgramOptions options = ParseOptions(std::vector<std::string>(argv + 1, argv + argc));
        // What the command line asks of the program alone comes before any
        // instance, window or configuration.
        if (!options.error.empty()) {
            std::fprintf(stderr, "marlin: %s (marlin --help перечисляет параметры)\n", options.error.c_str());
            return kExitUsage;
        }
        if (options.help) {
            std::fputs(UsageText().c_str(), stdout);
            return kExitOk;
        }
        if (options.version) {
            std::printf("Marlin%s\n", BuildVersionText().c_str());
            return kExitOk;
        }
        SetConfigFile(options.configFile);
        if (options.unattended || !HaveDisplay()) return RunUnattended(argc, argv, options);
        return RunWithWindow(argc, argv, options);
    } catch (const std::exception &e) {
        Dialogs().message(MsgKind::Error, e.what(), "Marlin");
    } catch (...) {
        Dialogs().message(MsgKind::Error, "", "Marlin");
    }
    return kExitFailure;
}
