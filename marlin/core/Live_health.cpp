/*
 * Derives the at-a-glance standing of a port or device from its master's line state and the
 * device's health and statistics, and a tag's value state from its record's time stamp and
 * quality.
 */
#include "Live_health.h"

#include "Ccom_obj.h"
#include "Cdev_obj.h"

Standing DeviceStanding(const CCOM_Obj &port, const CDivObj &dev) {
    // A lost line outranks everything, then demotion; a device never asked (no requests counted)
    // is Unknown.
    if (port.pMaster && port.pMaster->LineDown()) return Standing::PortLost;
    if (dev.Health.Demoted()) return Standing::Demoted;
    if (dev.Stats.Snapshot().requests == 0) return Standing::Unknown;
    return dev.Health.Answering() ? Standing::Good : Standing::Failing;
}

Standing PortStanding(const CCOM_Obj &port) {
    if (port.pMaster && port.pMaster->LineDown()) return Standing::PortLost;
    Standing worst = Standing::Unknown;
    for (const auto &d : port.vCDivObj) {
        const Standing s = DeviceStanding(port, *d);
        // Any failing or demoted device makes the port Failing at once. Good needs at least one
        // answering device, so a port with no devices stays Unknown.
        if (s == Standing::Failing || s == Standing::Demoted) return Standing::Failing;
        if (s == Standing::Good) worst = Standing::Good;
    }
    return worst;
}

const char *StandingText(Standing s) {
    switch (s) {
    case Standing::Unknown: return "не опрашивалось";
    case Standing::Good: return "отвечает";
    case Standing::Failing: return "не отвечает";
    case Standing::Demoted: return "не отвечает, опрашивается редко";
    case Standing::PortLost: return "нет связи с портом";
    }
    return "";
}

ValueState ValueStateOf(const sTagData_dll &record) {
    // An all-zero time stamp means the record was never written by a read.
    if (record.TimeStamp.dwLowDateTime == 0 && record.TimeStamp.dwHighDateTime == 0) return ValueState::NeverRead;
    return record.Quality != 0 ? ValueState::Good : ValueState::Bad;
}
