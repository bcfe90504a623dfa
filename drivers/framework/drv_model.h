// What each plug-in's entry unit supplies to the export layer: the name and
// protocol of its model and the factory of its devices.
#pragma once

#include <cstdint>
#include <memory>

#include "cdevice.h"

namespace drv {

struct ModelInfo {
    const char *DevName;  // UTF-8 display name of the model
    uint8_t ProtType;     // 0 Modbus, 1 Vega
};

// [any]
const ModelInfo &Model();
// [ui] A new, not yet initialised device of the plug-in's model.
std::unique_ptr<CDevice> NewModelDevice();

}  // namespace drv
