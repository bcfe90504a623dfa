// The program's folder: the directory of the running executable.
#pragma once

#include <string>

std::string ExePath();  // [any] absolute path of the running executable
std::string ExeDir();   // [any] its directory, without a trailing separator
