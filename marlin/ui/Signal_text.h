// The texts the views show for a signal: its name and type from its
// description, its value, time and quality from a copy of its data record,
// and the name of the port it is read on.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Ccom_obj.h"
#include "Link_stats.h"
#include "drv_contract.h"

// The texts of a copied data record's three changing cells.
struct SignalLiveText {
    std::string value;
    std::string time;
    std::string quality;
    bool operator==(const SignalLiveText &) const = default;
};

std::string SignalName(const sTagInfo_dll &info);      // [any] the name up to its NUL
std::string SignalTypeText(const sTagInfo_dll &info);  // [any] VarTypeName of its type
// The quality display: nonzero is shown as good, zero as bad.
std::string QualityText(uint8_t quality);  // [any]
// The positions in StatsTitles()/StatsCells() in the order the port and
// device tables show them: state, no reply and last error first, the
// counters after.
const std::vector<size_t> &StatsColumnOrder();  // [any]
// The statistics cells in that order; state, when not empty, replaces the
// demotion mark in the state cell (live operation shows the standing).
std::vector<std::string> OrderedStatsCells(const LinkStatsSnapshot &s, const std::string &state);  // [any]

// "COM" and the port's number.
std::string PortText(const CCOM_Obj &port);  // [any]

// The value's text by VariantToText. A value without a text form asks the
// operator (and stops the live views' refresh first); false when the answer
// was to end the program, and the caller stops there.
bool ValueText(const VARIANT &value, std::string &out);  // [ui]
// What a view shows for a value that is not there: in configuration mode
// (nothing is polled) and for a signal never read.
inline constexpr const char *kNoValueText = "—";
// All three texts of a record; false as ValueText. Outside live operation
// (live false) nothing has been read: all three are kNoValueText. A record
// never read shows kNoValueText for its value and time, a boolean "true" or
// "false".
bool LiveText(const sTagData_dll &record, SignalLiveText &out, bool live = true);  // [ui]
