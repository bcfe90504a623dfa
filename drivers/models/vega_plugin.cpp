// Entry unit of the Vega plug-in.
#include "cdevvega.h"
#include "drv_model.h"

namespace drv {

const ModelInfo &Model() {
    static const ModelInfo info{"Прибор Vega", 1};
    return info;
}

std::unique_ptr<CDevice> NewModelDevice() { return std::make_unique<CDevVega>(); }

}  // namespace drv
