#include "Signal_text.h"

#include <cstring>

#include "Zem_conver.h"
#include "filetime.h"
#include "variant.h"

std::string SignalName(const sTagInfo_dll &info) {
    return std::string(info.TagName, strnlen(info.TagName, sizeof info.TagName));
}

std::string SignalTypeText(const sTagInfo_dll &info) { return VarTypeName(info.VarType); }

std::string QualityText(uint8_t quality) { return QualityName(quality != 0 ? 192 : 0); }

std::string PortText(const CCOM_Obj &port) { return "COM" + std::to_string(port.pMaster ? port.pMaster->COM_Num : 0); }

bool ValueText(const VARIANT &value, std::string &out) {
    VARIANT text;
    VariantInit(&text);
    const bool goOn = VariantToText(&text, &value);
    out = text.vt == VT_BSTR ? BstrToUtf8(text.bstrVal) : std::string();
    VariantClear(&text);
    return goOn;
}

bool LiveText(const sTagData_dll &record, SignalLiveText &out) {
    out.time = TimeText(record.TimeStamp);
    out.quality = QualityText(record.Quality);
    return ValueText(record.Value, out.value);
}
