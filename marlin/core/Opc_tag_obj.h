// COPC_Tag_Obj: one OPC tag — the item name it is published under and the
// position of the device signal it publishes.
#pragma once

#include <cstdint>
#include <string>

#include "drv_contract.h"
#include "opcgate.h"

class COPC_Tag_Obj {
public:
    COPC_Tag_Obj();

    void SetName(const std::string &name);       // [ui] recomputes FullName
    void SetGroupName(const std::string &name);  // [ui] recomputes FullName

    // Binds the tag to signal sigIdx of device devIdx on port portIdx, whose
    // description is info: takes the signal's type and name.
    void Link(int32_t portIdx, int32_t devIdx, int32_t sigIdx, const sTagInfo_dll &info);  // [ui]

    std::string Name;
    std::string GroupName;
    std::string FullName;
    TagRecord Record{};
    bool Linked = false;
    int32_t PortIdx = -1;
    int32_t DevIdx = -1;
    int32_t SigIdx = -1;

private:
    void UpdateFullName();
};
