/*
 * Keeps the path SetConfigFile set; ConfigFile falls back to the default beside the executable
 * while it is empty.
 */
#include "Config_location.h"

#include "cfg_file.h"
#include "exedir.h"

namespace {
std::string g_configFile;  // [ui]
}  // namespace

std::string ConfigFile() { return g_configFile.empty() ? ExeDir() + "/" + kDefaultConfigFile : g_configFile; }

void SetConfigFile(const std::string &path) { g_configFile = path; }
