// The program's folders: the directory of the running executable, and the
// state folder where it keeps what it writes for itself.
#pragma once

#include <string>

std::string ExePath();  // [any] absolute path of the running executable
std::string ExeDir();   // [any] its directory, without a trailing separator

// The program's state folder: $STATE_DIRECTORY (its first entry; a systemd
// unit's StateDirectory=), else $XDG_STATE_HOME/marlin, else
// ~/.local/state/marlin (the home from $HOME, else the password database).
// Only absolute paths count; empty when none is known. Not created. [any]
std::string StateDir();
