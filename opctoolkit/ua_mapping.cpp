// How DA qualities and VARIANT types appear to OPC UA clients.
#include "link_protocol.h"
#include "lotoolkit.h"

uint32_t loQualityToStatusCode(uint16_t quality) {
    // The standard DA-to-UA table: primary quality and sub-status together
    // (the QQSSSS bits), then the limit bits (LL) as the UA limit bits with
    // the info type "data value".
    uint32_t status;
    switch (quality & 0xFC) {
    case 0xC0: status = 0x00000000; break;  // GOOD -> Good
    case 0xD8: status = 0x00960000; break;  // LOCAL_OVERRIDE -> Good_LocalOverride
    case 0x40: status = 0x40000000; break;  // UNCERTAIN -> Uncertain
    case 0x44: status = 0x40900000; break;  // LAST_USABLE -> Uncertain_LastUsableValue
    case 0x50: status = 0x40930000; break;  // SENSOR_CAL -> Uncertain_SensorNotAccurate
    case 0x54: status = 0x40940000; break;  // EGU_EXCEEDED -> Uncertain_EngineeringUnitsExceeded
    case 0x58: status = 0x40950000; break;  // SUB_NORMAL -> Uncertain_SubNormal
    case 0x00: status = 0x80000000; break;  // BAD -> Bad
    case 0x04: status = 0x80890000; break;  // CONFIG_ERROR -> Bad_ConfigurationError
    case 0x08: status = 0x808A0000; break;  // NOT_CONNECTED -> Bad_NotConnected
    case 0x0C: status = 0x808B0000; break;  // DEVICE_FAILURE -> Bad_DeviceFailure
    case 0x10: status = 0x808C0000; break;  // SENSOR_FAILURE -> Bad_SensorFailure
    case 0x14: status = 0x808D0000; break;  // LAST_KNOWN -> Bad_OutOfService
    case 0x18: status = 0x80310000; break;  // COMM_FAILURE -> Bad_NoCommunication
    case 0x1C: status = 0x808D0000; break;  // OUT_OF_SERVICE -> Bad_OutOfService
    case 0x20: status = 0x80320000; break;  // WAITING_FOR_INITIAL_DATA -> Bad_WaitingForInitialData
    default:
        // A sub-status without a UA counterpart keeps its primary quality;
        // the DA primary quality 10 (not used) reads as bad.
        switch (quality & 0xC0) {
        case 0xC0: status = 0x00000000; break;
        case 0x40: status = 0x40000000; break;
        default: status = 0x80000000; break;
        }
    }
    uint32_t limit = quality & 0x03;
    if (limit != 0) status |= 0x0400u | (limit << 8);
    return status;
}

uint32_t loDataTypeOf(VARTYPE vt) {
    // The table is endpoint/link_protocol.json's, the one the endpoint
    // declares its variables with.
    for (const opctoolkit::proto::VariantDataType &t : opctoolkit::proto::kVariantDataTypes)
        if (t.vt == vt) return t.dataType;
    return opctoolkit::proto::kBaseDataType;
}
