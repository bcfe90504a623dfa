// Text form of GUIDs: "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}".
#include "com.h"

#include <cstdio>

// Data4's first two bytes form the fourth group. The 38 characters plus the terminator fit the
// 40-byte buffer.
std::string GuidToString(const GUID &g) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1, g.Data2, g.Data3,
                  g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    return buf;
}

namespace {

bool HexValue(char c, unsigned *v) {
    if (c >= '0' && c <= '9')
        *v = static_cast<unsigned>(c - '0');
    else if (c >= 'a' && c <= 'f')
        *v = static_cast<unsigned>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F')
        *v = static_cast<unsigned>(c - 'A' + 10);
    else
        return false;
    return true;
}

}  // namespace

// Braces are stripped only when both are present on a 38-character string. Dashes must sit at 8,
// 13, 18 and 23. Sixteen hex pairs are then read, skipping a dash before a pair, and the groups
// are assembled most significant byte first: "00000001-..." gives Data1 == 1. On failure out is
// not written.
bool GuidFromString(const std::string &text, GUID *out) {
    std::string s = text;
    if (s.size() == 38 && s.front() == '{' && s.back() == '}') s = s.substr(1, 36);
    if (s.size() != 36 || s[8] != '-' || s[13] != '-' || s[18] != '-' || s[23] != '-') return false;
    uint8_t bytes[16];
    size_t pos = 0;
    for (int b = 0; b < 16; ++b) {
        if (s[pos] == '-') ++pos;
        unsigned hi, lo;
        if (!HexValue(s[pos], &hi) || !HexValue(s[pos + 1], &lo)) return false;
        bytes[b] = static_cast<uint8_t>(hi << 4 | lo);
        pos += 2;
    }
    out->Data1 = uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 | bytes[3];
    out->Data2 = static_cast<uint16_t>(bytes[4] << 8 | bytes[5]);
    out->Data3 = static_cast<uint16_t>(bytes[6] << 8 | bytes[7]);
    for (int i = 0; i < 8; ++i) out->Data4[i] = bytes[8 + i];
    return true;
}
