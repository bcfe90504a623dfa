// The program with its operator's window.
#pragma once

#include "Program_run.h"

// Runs the core with the main window: messages and questions as modal
// boxes, notices as non-modal ones (one while the OPC UA endpoint cannot
// serve), the configuration file loaded, then configuration mode ("-CFG") or
// view mode. A second instance says so, brings the first one's window
// forward and ends. Returns the exit code.
int RunWithWindow(int argc, char **argv, const ProgramOptions &options);  // [ui]
