// Marlin's entry: one instance per user, then the application core run with
// the operator's window when there is a display, without one otherwise.
#include <exception>
#include <string>
#include <vector>

#include "Program_run.h"
#include "Program_window.h"
#include "dialogs.h"

int main(int argc, char **argv) {
    try {
        const ProgramOptions options = ParseOptions(std::vector<std::string>(argv + 1, argv + argc));
        if (options.unattended || !HaveDisplay()) return RunUnattended(argc, argv, options);
        return RunWithWindow(argc, argv, options);
    } catch (const std::exception &e) {
        Dialogs().message(MsgKind::Error, e.what(), "Marlin");
    } catch (...) {
        Dialogs().message(MsgKind::Error, "", "Marlin");
    }
    return kExitFailure;
}
