// The text commands of the command-line tool, one per line, executed against
// a Bus. Kept apart from main() so they can be tested in-process.
#pragma once

#include <string>

#include "sim/bus.h"

namespace sim {

// Each command answers with one line (without the newline): "ok", a value, a
// listing joined by "; ", or "error: <reason>"; only `help` answers with the
// several lines of commandHelp().
//
//   set <addr> di|ir|hr <point> <value>   Modbus point
//   set <addr> word <0..47> <value>       Vega measuring input
//   set <addr> byte <4..117> <value>      Vega content byte by frame position
//   get <addr> di|ir|hr <point>           prints the value
//   get <addr> word <n> | byte <pos>
//   fault <addr> none                     clears every fault
//   fault <addr> silent | badcrc          adds that fault
//   fault <addr> slow <ms>
//   fault <addr> chunks <bytes> <gap_ms>
//   fault <addr> exception <code>         Modbus only
//   fault <addr> times <n>                faults apply to the next n requests only
//   list                                  instruments, their faults and request counts
//   help                                  the command summary
// Numbers are decimal or 0x-prefixed hexadecimal. Empty lines and lines
// starting with '#' answer nothing (empty string).
std::string runCommand(Bus &bus, const std::string &line);

// The command summary shown by `help` and in --help.
const char *commandHelp();

}  // namespace sim
