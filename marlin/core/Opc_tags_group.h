// COPC_Tags_Group: one OPC group and the tags it owns.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "Opc_tag_obj.h"

class COPC_Tags_Group {
public:
    COPC_Tags_Group() = default;
    COPC_Tags_Group(const COPC_Tags_Group &) = delete;
    COPC_Tags_Group &operator=(const COPC_Tags_Group &) = delete;
    ~COPC_Tags_Group() {
        for (auto &t : vOPC_Tags) t.reset();  // first to last
    }

    std::string Name;
    std::vector<std::unique_ptr<COPC_Tag_Obj>> vOPC_Tags;  // destroyed in list order with the group
};
