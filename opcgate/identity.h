// The server's identity: class identifier, class name, ProgID and vendor
// information, with their values at load. Guarded by one lock, so that the
// host may set them while a client is being created.
#ifndef MARLIN_OPCGATE_IDENTITY_H
#define MARLIN_OPCGATE_IDENTITY_H

#include <string>

#include "lotoolkit.h"

namespace LopcAdaptor {

struct Identity {
    CLSID clsid;
    std::string className;  // up to 40 bytes
    std::string progId;     // up to 40 bytes
    std::string vendorText;
    uint16_t major, minor, build, reserved;
};

// A copy of the identity as it stands. [any]
Identity CurrentIdentity();

}  // namespace LopcAdaptor

#endif
