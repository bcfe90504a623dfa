// Building a configuration by hand in the tests: devices without plug-ins,
// groups, tags linked to a device's signals or not, and data records set as
// a driver would set them.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "App_core.h"

namespace testcfg {

// One signal of a device made by hand: its type, access code and name.
struct FabricatedSignal {
    VARTYPE vt;
    uint8_t access;
    std::string name;
};
// A device with no plug-in behind it (the polling threads leave its records
// alone): the signals described, records zero but for their types.
std::unique_ptr<CDivObj> FabricatedDevice(const std::vector<FabricatedSignal> &signalList);

VARIANT Var(VARTYPE vt, int64_t bits);
VARIANT VarR4(float v);
VARIANT VarR8(double v);

COPC_Tags_Group &AddGroup(CAppCore &core, const std::string &name);
// A tag in g bound to signal s of device d of port p, named after it.
COPC_Tag_Obj &AddLinkedTag(CAppCore &core, COPC_Tags_Group &g, int p, int d, int s);
COPC_Tag_Obj &AddUnlinkedTag(COPC_Tags_Group &g, const std::string &name);
// Replaces the tree model by one made from the objects: "COMn" and the
// devices' names under the ports root, the groups' and the tags' names under
// the tags root.
void BuildTreeModel(CAppCore &core);
// Sets a source record under the port's data lock.
void SetRecord(CAppCore &core, int p, int d, int s, const VARIANT &value, bool good, FILETIME stamp);

}  // namespace testcfg
