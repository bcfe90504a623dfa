// Texts of the configuration file: UTF-8 in memory, windows-1251 on disk.
#pragma once

#include <string>

// [any] The windows-1251 form of a UTF-8 text into out. False when the text
// holds a character that code page has no byte for, or is not valid UTF-8;
// out is then incomplete and must not be used.
bool Utf8ToCp1251(const std::string &text, std::string &out);

// [any] The UTF-8 form of a windows-1251 text. Every byte has one.
std::string Cp1251ToUtf8(const std::string &text);
