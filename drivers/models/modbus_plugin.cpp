// Entry unit of the five Modbus plug-ins: one source, built once per model;
// the build's compile definition selects the model this plug-in serves.
#include "drv_model.h"

#if defined(MARLIN_MODEL_SOKOL)
#include "cdevsokol.h"
using PluginModel = CDevSokol;
#define MARLIN_MODEL_NAME "Sokol"
#elif defined(MARLIN_MODEL_BERKUT)
#include "cdevberkut.h"
using PluginModel = CDevBerkut;
#define MARLIN_MODEL_NAME "Berkut"
#elif defined(MARLIN_MODEL_ORLAN)
#include "cdevorlan.h"
using PluginModel = CDevOrlan;
#define MARLIN_MODEL_NAME "Orlan"
#elif defined(MARLIN_MODEL_KEDR)
#include "cdevkedr.h"
using PluginModel = CDevKedr;
#define MARLIN_MODEL_NAME "Kedr"
#elif defined(MARLIN_MODEL_PIHTA)
#include "cdevpihta.h"
using PluginModel = CDevPihta;
#define MARLIN_MODEL_NAME "Pihta"
#else
#error "define one of MARLIN_MODEL_SOKOL, _BERKUT, _ORLAN, _KEDR, _PIHTA"
#endif

namespace drv {

const ModelInfo &Model() {
    static const ModelInfo info{MARLIN_MODEL_NAME, 0};
    return info;
}

std::unique_ptr<CDevice> NewModelDevice() { return std::make_unique<PluginModel>(); }

}  // namespace drv
