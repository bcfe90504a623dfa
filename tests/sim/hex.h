// Frames written as text in the test tables: "01 03 00 00".
#pragma once

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

inline std::vector<uint8_t> hexBytes(const std::string &text) {
    std::vector<uint8_t> out;
    std::istringstream in(text);
    // Each whitespace-separated token is parsed as base 16. A non-hex token makes std::stoul
    // throw, and values above 0xFF are truncated by the cast.
    for (std::string byte; in >> byte;) out.push_back(static_cast<uint8_t>(std::stoul(byte, nullptr, 16)));
    return out;
}

inline std::string hexText(const std::vector<uint8_t> &bytes) {
    std::string s;
    static const char *digits = "0123456789ABCDEF";
    for (uint8_t b : bytes) {
        if (!s.empty()) s += ' ';
        // High nibble first, in upper case, so 0x0C gives "0C".
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}
