// Building a configuration by hand in the tests: groups, tags linked to a
// device's signals or not, and data records set as a driver would set them.
#pragma once

#include <string>

#include "App_core.h"

namespace testcfg {

COPC_Tags_Group &AddGroup(CAppCore &core, const std::string &name);
// A tag in g bound to signal s of device d of port p, named after it.
COPC_Tag_Obj &AddLinkedTag(CAppCore &core, COPC_Tags_Group &g, int p, int d, int s);
COPC_Tag_Obj &AddUnlinkedTag(COPC_Tags_Group &g, const std::string &name);
// Sets a source record under the port's data lock.
void SetRecord(CAppCore &core, int p, int d, int s, const VARIANT &value, bool good, FILETIME stamp);

}  // namespace testcfg
