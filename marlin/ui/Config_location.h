// The configuration file of this run, named in one place: the file the
// program loads at start, saves on close and that "Сохранить конфигурацию"
// and "Прочитать конфигурацию" use.
#pragma once

#include <string>

// The file "--config" named, else kDefaultConfigFile in the program's folder.
std::string ConfigFile();  // [ui]
// An absolute path; empty: the default again.
void SetConfigFile(const std::string &path);  // [ui]
