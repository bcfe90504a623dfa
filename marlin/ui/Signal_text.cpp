/*
 * Builds the display texts for signals and link statistics. Names and types come from the tag
 * description, and value, time and quality from a data record through LiveText. LiveText picks a
 * placeholder, a boolean word or the VariantToText form. Statistics cells are reordered by a
 * column order computed once.
 */
#include "Signal_text.h"

#include <algorithm>
#include <cstring>

#include "Live_health.h"
#include "Zem_conver.h"
#include "filetime.h"
#include "variant.h"

std::string SignalName(const sTagInfo_dll &info) {
    // strnlen bounds the copy by the array's size, so a name filling TagName without a NUL still
    // ends there.
    return std::string(info.TagName, strnlen(info.TagName, sizeof info.TagName));
}

std::string SignalTypeText(const sTagInfo_dll &info) { return VarTypeName(info.VarType); }

// Any nonzero quality is passed on as 192 and zero as 0, so only two quality names appear.
std::string QualityText(uint8_t quality) { return QualityName(quality != 0 ? 192 : 0); }

const std::vector<size_t> &StatsColumnOrder() {
    // Built on the first call and kept. Positions whose titles match the three names come first,
    // in that order, and every other position follows in its original order. With titles X, "Без
    // ответа", "Состояние", the order is 2, 1, 0.
    static const std::vector<size_t> order = [] {
        const auto &titles = StatsTitles();
        std::vector<size_t> first, rest;
        for (const char *t : {"Состояние", "Без ответа", "Последняя ошибка"})
            for (size_t i = 0; i < titles.size(); ++i)
                if (titles[i] == t) first.push_back(i);
        for (size_t i = 0; i < titles.size(); ++i)
            if (std::find(first.begin(), first.end(), i) == first.end()) rest.push_back(i);
        first.insert(first.end(), rest.begin(), rest.end());
        return first;
    }();
    return order;
}

std::vector<std::string> OrderedStatsCells(const LinkStatsSnapshot &s, const std::string &state) {
    std::vector<std::string> cells = StatsCells(s);
    // The state cell is the position first in the order.
    const size_t stateAt = StatsColumnOrder().front();
    if (!state.empty()) cells[stateAt] = state;
    std::vector<std::string> out;
    for (size_t i : StatsColumnOrder()) out.push_back(cells[i]);
    return out;
}

std::string PortText(const CCOM_Obj &port) { return "COM" + std::to_string(port.pMaster ? port.pMaster->COM_Num : 0); }

bool ValueText(const VARIANT &value, std::string &out) {
    VARIANT text;
    VariantInit(&text);
    // VariantToText's result is returned as the go-on flag; out gets text only when the conversion
    // yields a BSTR, otherwise it is empty.
    const bool goOn = VariantToText(&text, &value);
    out = text.vt == VT_BSTR ? BstrToUtf8(text.bstrVal) : std::string();
    // Frees the converted BSTR.
    VariantClear(&text);
    return goOn;
}

bool LiveText(const sTagData_dll &record, SignalLiveText &out, bool live) {
    if (!live) {
        out = {kNoValueText, kNoValueText, kNoValueText};
        return true;
    }
    out.quality = QualityText(record.Quality);
    // Quality is set even for a signal never read, so only value and time get the placeholder.
    if (ValueStateOf(record) == ValueState::NeverRead) {
        out.value = out.time = kNoValueText;
        return true;
    }
    out.time = TimeText(record.TimeStamp);
    // VARIANT_TRUE is -1: the operator reads true and false.
    if (record.Value.vt == VT_BOOL) {
        out.value = record.Value.boolVal ? "true" : "false";
        return true;
    }
    return ValueText(record.Value, out.value);
}
