// The standing of ports, devices and tags as the window shows it at a
// glance, from what the serial layer keeps: a port's line (lost or working),
// a device's health (answering, failing, demoted) and statistics, a tag's
// source record (quality and time stamp).
#pragma once

#include <string>

#include "drv_contract.h"

class CCOM_Obj;
class CDivObj;

enum class Standing {
    Unknown,   // nothing asked yet
    Good,      // answering
    Failing,   // its last exchange brought no good reply
    Demoted,   // asked once per demotion period until it answers
    PortLost,  // its port's line is lost or did not open
};

// [any] A device's standing on its port.
Standing DeviceStanding(const CCOM_Obj &port, const CDivObj &dev);
// [any] A port's: lost, else the worst of its devices' (Demoted counts as Failing).
Standing PortStanding(const CCOM_Obj &port);
// [any] The operator's word for it: "отвечает", "не отвечает", ...
const char *StandingText(Standing s);

// What a tag's source record says of its value.
enum class ValueState { Good, Bad, NeverRead };
// [any] NeverRead while the record has no time stamp, else by its quality.
ValueState ValueStateOf(const sTagData_dll &record);
