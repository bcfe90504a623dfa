/*
 * Appends s to out as a quoted JSON string: quotes, backslashes, newline, return and tab get short
 * escapes, and bytes of 0x80 and up pass unchanged.
 */
#include "json_text.h"

#include <cstdio>

namespace opctoolkit {

void AppendJsonString(std::string &out, const std::string &s) {
    out.push_back('"');
    for (unsigned char c : s) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", c);
                out += buf;
            } else {
                out.push_back(static_cast<char>(c));
            }
        }
    }
    out.push_back('"');
}

}  // namespace opctoolkit
