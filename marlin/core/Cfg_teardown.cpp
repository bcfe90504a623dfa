/*
 * Closes every port's master before any object is destroyed, then empties the port list and the
 * group list from the front.
 */
#include "Cfg_teardown.h"

void TearDownConfiguration(std::vector<std::unique_ptr<CCOM_Obj>> &vCOM_Objects,
                           std::vector<std::unique_ptr<COPC_Tags_Group>> &vOPC_Groups) {
    for (auto &port : vCOM_Objects) {
        port->pMaster->SuspendReadThread();
        port->pMaster->Close();
    }
    while (!vCOM_Objects.empty()) vCOM_Objects.erase(vCOM_Objects.begin());
    while (!vOPC_Groups.empty()) vOPC_Groups.erase(vOPC_Groups.begin());
}
