// Loading shared objects and resolving their entry points.
#pragma once

#include <string>

// Loads the shared object at path with every symbol resolved now. Returns the
// module handle, or null with the system's error text in *error. Modules are
// never unloaded: plug-ins stay loaded while the program runs.
void *LoadModule(const std::string &path, std::string *error);  // [ui]

// The address of an exported name, or null.
void *ModuleSymbol(void *module, const char *name);  // [any]
