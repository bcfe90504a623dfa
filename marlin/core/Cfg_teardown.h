// Tearing down a whole configuration (before another is loaded, and for the
// "Очистка" command): the ports and the groups with everything they own.
#pragma once

#include <memory>
#include <vector>

#include "Ccom_obj.h"
#include "Opc_tags_group.h"

// [ui] First every port in order has its read thread held and is closed;
// then the port objects are destroyed, always the first remaining one (each
// stops its polling thread, then destroys its master and its devices); then
// the groups, first to last. Both lists are empty afterwards.
void TearDownConfiguration(std::vector<std::unique_ptr<CCOM_Obj>> &vCOM_Objects,
                           std::vector<std::unique_ptr<COPC_Tags_Group>> &vOPC_Groups);
