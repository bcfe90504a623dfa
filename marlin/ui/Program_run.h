// The program's ways of running over the application core.
#pragma once

#include <QSocketNotifier>

#include <functional>
#include <memory>
#include <string>
#include <vector>

// Exit codes of the program. A service manager shows anything but
// kExitOk as a failure. The README's table lists them.
enum ExitCode : int {
    kExitOk = 0,               // closed normally, "-R"/"-U" done, "--help", "--version"
    kExitFailure = 1,          // an unexpected failure ended start-up
    kExitNoConfiguration = 2,  // the configuration file is missing or its load stopped
    kExitInvalid = 3,          // the configuration failed the check before view mode
    kExitNothingToServe = 4,   // "-CFG" without a window: configuration mode needs one
    // Unattended: the OPC UA endpoint cannot serve (Node.js not found, its
    // settings refused, its port taken) or keeps ending.
    kExitEndpoint = 5,
    kExitRegistration = 6,  // "-R"/"-U" failed
    kExitUsage = 64,        // the command line is wrong (sysexits' EX_USAGE)
};

struct ProgramOptions {
    std::string firstArg;     // the command: "-R", "-U", "-CFG" or anything else
    std::string command;      // firstArg in upper case, as it is compared
    bool unattended = false;  // "--unattended" was given
    bool help = false;        // "--help" or "-h"
    bool version = false;     // "--version"
    std::string configFile;   // "--config FILE", made absolute; empty: the default
    std::string error;        // what is wrong with the command line; empty: nothing
};

// The options "--unattended", "--config FILE" (or "--config=FILE"),
// "--help", "-h" and "--version" may stand anywhere and are taken out; any
// other argument beginning with "--" is an error. Of what remains only the
// first argument counts.
ProgramOptions ParseOptions(const std::vector<std::string> &args);  // [ui]

// What "--help" prints: the command line, the options and the exit codes.
std::string UsageText();  // [any]

// True when a window can be shown: an X11 or Wayland display is named and
// Qt is not told to render off screen.
bool HaveDisplay();  // [ui]

// Calls onSignal on the GUI thread when SIGTERM, SIGINT or SIGHUP arrives,
// and onStats (when given) when SIGUSR1 does, for as long as the notifier
// lives. Needs the Qt event loop: a signal that comes while none runs is
// acted on at the next processEvents or exec.
std::unique_ptr<QSocketNotifier> CatchTermination(std::function<void()> onSignal,
                                                  std::function<void()> onStats = {});  // [ui]

// Runs the core without windows: messages to standard error, questions
// answered by the unattended policy, SIGTERM, SIGINT and SIGHUP close as the
// window would, and an OPC UA endpoint that cannot serve closes it with
// kExitEndpoint. Returns the exit code.
int RunUnattended(int argc, char **argv, const ProgramOptions &options);  // [ui]
