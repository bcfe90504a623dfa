// Display texts of value types, OPC qualities and line settings; conversion
// of a value to text; two path operations.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "oletypes.h"

// The type code in the first 16 bits of a VARIANT or of a type area.
std::string VarTypeName(const void *variantOrTypeArea);  // [any]
std::string VarTypeName(VARTYPE vt);                     // [any]

// The whole 16-bit code is compared, limit bits included.
std::string QualityName(uint16_t quality);  // [any]

// Converts src into a string VARIANT in dest. When the value has no text form
// the operator is asked whether to go on: the live views' refresh timers are
// stopped first, No closes the main window and gives false, Yes gives true.
bool VariantToText(VARIANT *dest, const VARIANT *src);  // [ui]

// Hooks the window fills in: stopping the two live views' refresh timers, and
// closing the main window. Both are empty until then.
void SetStopLiveTimersHook(std::function<void()> hook);   // [ui]
void SetCloseMainWindowHook(std::function<void()> hook);  // [ui]

std::string ParityText(int index);    // [any] 0 None .. 4 Space
std::string StopBitsText(int index);  // [any] 0 "1", 1 "1,5", 2 "2"
int SpeedIndex(uint32_t baud);        // [any] position in the port dialog's rate list

// The path up to and including its last '/', not counting a '/' in the very
// last position; empty when there is none.
std::string DirOf(const std::string &path);  // [any]

// The program's folder, without a trailing separator; also made the current
// directory, which loading and saving under the default name rely on.
std::string ExeDirCurrent();  // [ui]
