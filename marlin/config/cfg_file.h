// Loading and saving the configuration file: the time type, the ports with
// their line settings and devices, and the OPC groups with their tags and
// the signal each tag publishes. XML through TinyXML; texts are UTF-8 in
// memory and in the encoding the file declares on disk, windows-1251 or UTF-8
// (xml_encoding.h). Everything here runs on the GUI thread and tells the
// operator every outcome through the dialog service.
#pragma once

#include <string>

#include "App_core.h"

// The configuration the program loads at start and offers to save on close,
// in the program's folder.
inline constexpr const char *kDefaultConfigFile = "Установка_сигналов.xml";

// [ui] "Очистка" (the configuration editor's Clear): closes and destroys every
// port with its devices, then every group with its tags, and leaves the tree
// with its two empty roots.
// The changed flag is left as it was. Outside configuration mode the operator is
// told why not, nothing changes, and the result is false.
bool ClearConfig(CAppCore &core);

// [ui] Replaces the configuration by the one in file (a name relative to the
// program's folder, which is made current). What was built before a stop
// stays. True when the whole file was taken over (the changed flag is then clear
// and the window expands the tree); false when the load stopped or, outside
// configuration mode, did not start. The encoding the file was read in is
// kept as core.FileEncoding for the saves.
bool LoadConfig(CAppCore &core, const std::string &file);

// [ui] Writes the configuration to file as a whole, replacing an earlier
// file only once the new one is complete on disk. True when written;
// the changed flag is then clear. The file is in core.FileEncoding. False, with
// the operator told why, when a name has no form in that encoding or the file
// could not be written: the changed flag and any earlier file are then as they were.
bool SaveConfig(CAppCore &core, const std::string &file);

// [ui] SaveConfig under kDefaultConfigFile in the program's folder, which is
// made current. The program installs it as CAppCore::saveDefault.
bool SaveDefaultConfig(CAppCore &core);
