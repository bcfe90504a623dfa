// The link protocol of a serial port: how the master tells a whole reply
// from a partial one and judges it against its request. Stored in the
// configuration file as its number; a file may carry a number that names no
// protocol, which the master then treats as one it cannot complete.
#pragma once

#include <cstdint>

enum class PortProtocol : uint8_t {
    Modbus = 0,  // Modbus RTU: the reply's length follows from the request
    Vega = 1,    // the Vega framed protocol: 0xC0 frames with byte stuffing
};
