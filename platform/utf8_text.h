// Copying UTF-8 text into a fixed C buffer without cutting a character.
#pragma once

#include <algorithm>
#include <cstring>
#include <string>

// [any] Copies as much of `text` as fits in `size` bytes with its NUL,
// ending before a UTF-8 sequence that would not fit whole. `size` > 0.
inline void CopyUtf8Text(const std::string &text, char *out, size_t size) {
    size_t n = std::min(text.size(), size - 1);
    while (n > 0 && n < text.size() && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
}
