// "Очистка", also the first step of every load.
#include "Cfg_teardown.h"
#include "cfg_file.h"

bool ClearConfig(CAppCore &core) {
    if (!core.CfgModeOnly()) return false;
    TearDownConfiguration(core.vCOM_Objects, core.vOPC_Groups);
    core.ResetTree();
    return true;
}
