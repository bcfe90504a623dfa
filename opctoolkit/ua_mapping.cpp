// How DA qualities and VARIANT types appear to OPC UA clients.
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
    switch (vt) {
    case VT_BOOL: return 1;  // Boolean
    case VT_I1: return 2;    // SByte
    case VT_UI1: return 3;   // Byte
    case VT_I2: return 4;    // Int16
    case VT_UI2: return 5;   // UInt16
    case VT_I4:
    case VT_INT: return 6;  // Int32
    case VT_UI4:
    case VT_UINT: return 7;   // UInt32
    case VT_I8: return 8;     // Int64
    case VT_UI8: return 9;    // UInt64
    case VT_R4: return 10;    // Float
    case VT_R8: return 11;    // Double
    case VT_BSTR: return 12;  // String
    case VT_DATE: return 13;  // DateTime
    default: return 24;       // BaseDataType
    }
}
