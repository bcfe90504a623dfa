// Report by exception: whether a metric's new state differs enough from the
// one reported last to be reported. A change of quality always counts; a
// number counts when it moved by more than the metric's deadband (a deadband
// of 0: any change of its bits, NaN to NaN being none); any other value when
// it is not the same. The time stamp alone never counts.
#pragma once

#include "sparkplug_types.h"

namespace sparkplug {

bool Reportable(const MetricDef &def, const Sample &last, const Sample &now);  // [any]

}  // namespace sparkplug
