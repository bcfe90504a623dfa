// Marlin's entry: one instance per user, then the application core run
// without windows (the operator's window runs the same core).
#include <exception>
#include <string>
#include <vector>

#include "Program_run.h"
#include "dialogs.h"

int main(int argc, char **argv) {
    try {
        const ProgramOptions options = ParseOptions(std::vector<std::string>(argv + 1, argv + argc));
        return RunUnattended(argc, argv, options);
    } catch (const std::exception &e) {
        Dialogs().message(MsgKind::Error, e.what(), "Marlin");
    } catch (...) {
        Dialogs().message(MsgKind::Error, "", "Marlin");
    }
    return kExitFailure;
}
