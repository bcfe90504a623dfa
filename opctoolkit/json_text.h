// JSON text for the endpoint's messages, which carry their settings and
// identity as JSON.
#ifndef MARLIN_OPCTOOLKIT_JSON_TEXT_H
#define MARLIN_OPCTOOLKIT_JSON_TEXT_H

#include <string>

namespace opctoolkit {

// Appends s (UTF-8) as a JSON string, quotes and escapes included. [any]
void AppendJsonString(std::string &out, const std::string &s);

}  // namespace opctoolkit

#endif
