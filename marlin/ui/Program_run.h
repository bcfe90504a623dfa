// The program's ways of running over the application core.
#pragma once

#include <QSocketNotifier>

#include <functional>
#include <memory>
#include <string>
#include <vector>

// Exit codes of the program. A service manager shows anything but
// kExitOk as a failure.
enum ExitCode : int {
    kExitOk = 0,               // closed normally, or "-R"/"-U" done
    kExitFailure = 1,          // an unexpected failure ended start-up
    kExitNoConfiguration = 2,  // the configuration file is missing or its load stopped
    kExitInvalid = 3,          // the configuration failed the check before view mode
    kExitNothingToServe = 4,   // "-CFG" without a window: configuration mode needs one
};

struct ProgramOptions {
    std::string firstArg;     // the command: "-R", "-U", "-CFG" or anything else
    std::string command;      // firstArg in upper case, as it is compared
    bool unattended = false;  // "--unattended" was given
};

// "--unattended" may stand anywhere and is taken out; of what remains only
// the first argument counts.
ProgramOptions ParseOptions(const std::vector<std::string> &args);  // [ui]

// True when a window can be shown: an X11 or Wayland display is named and
// Qt is not told to render off screen.
bool HaveDisplay();  // [ui]

// Calls onSignal on the GUI thread when SIGTERM or SIGINT arrives, and
// onStats (when given) when SIGUSR1 does, for as long as the notifier lives.
// Needs the Qt event loop.
std::unique_ptr<QSocketNotifier> CatchTermination(std::function<void()> onSignal,
                                                  std::function<void()> onStats = {});  // [ui]

// Runs the core without windows: messages to standard error, questions
// answered by the unattended policy, SIGTERM and SIGINT close as the window
// would. Returns the exit code.
int RunUnattended(int argc, char **argv, const ProgramOptions &options);  // [ui]
