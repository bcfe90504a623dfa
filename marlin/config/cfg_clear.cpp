// "Очистка", also the first step of every load: the configuration editor's.
#include "Config_editor.h"
#include "cfg_file.h"

bool ClearConfig(CAppCore &core) { return ConfigEditor(core).Clear().done(); }
