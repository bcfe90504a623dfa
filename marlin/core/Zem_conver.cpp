/*
 * Maps value-type codes and quality codes to display names, and gives texts and list positions for
 * line settings. Converts a value to text, asking the operator whether to go on when the
 * conversion fails. The two hooks live in function-local statics and stay empty until the Set
 * functions fill them; VariantToText calls each one only when it is non-empty.
 */
#include "Zem_conver.h"

#include <unistd.h>

#include <cstring>

#include "dialogs.h"
#include "exedir.h"
#include "variant.h"

namespace {

// A function-local static is built on its first call, so the hook exists no matter which file's
// code reaches it first.
std::function<void()> &stopLiveTimersHook() {
    static std::function<void()> hook;
    return hook;
}

std::function<void()> &closeMainWindowHook() {
    static std::function<void()> hook;
    return hook;
}

}  // namespace

std::string VarTypeName(const void *p) {
    VARTYPE vt;
    // memcpy reads the first sizeof(VARTYPE) bytes with no alignment or aliasing demand on p.
    std::memcpy(&vt, p, sizeof vt);
    return VarTypeName(vt);
}

std::string VarTypeName(VARTYPE vt) {
    switch (vt) {
    case VT_I2: return "VT_I2";
    case VT_I4: return "VT_I4";
    case VT_R4: return "VT_R4";
    case VT_R8: return "VT_R8";
    case VT_DATE: return "VT_DATE";
    case VT_BSTR: return "VT_BSTR";
    case VT_BOOL: return "VT_BOOL";
    case VT_I1: return "VT_I1";
    case VT_UI1: return "VT_UI1";
    case VT_UI2: return "VT_UI2";
    case VT_UI4: return "VT_UI4";
    case VT_I8: return "VT_I8";
    case VT_UI8: return "VT_UI8";
    case VT_INT: return "VT_INT";
    case VT_UINT: return "VT_UINT";
    // Any code not listed, including a listed type with flag bits added, gets the default text.
    default: return "Неизвестный";
    }
}

std::string QualityName(uint16_t q) {
    switch (q) {
    case 4: return "OPC_QUALITY_CONFIG_ERROR";
    case 8: return "OPC_QUALITY_NOT_CONNECTED";
    case 12: return "OPC_QUALITY_DEVICE_FAILURE";
    case 16: return "OPC_QUALITY_SENSOR_FAILURE";
    case 20: return "OPC_QUALITY_LAST_KNOWN";
    case 24: return "OPC_QUALITY_COMM_FAILURE";
    case 28: return "OPC_QUALITY_OUT_OF_SERVICE";
    case 32: return "OPC_QUALITY_WAITING_FOR_INITIAL_DATA";
    case 64: return "OPC_QUALITY_UNCERTAIN";
    case 68: return "OPC_QUALITY_LAST_USABLE";
    case 80: return "OPC_QUALITY_SENSOR_CAL";
    case 84: return "OPC_QUALITY_EGU_EXCEEDED";
    case 88: return "OPC_QUALITY_SUB_NORMAL";
    case 192: return "OPC_QUALITY_GOOD";
    case 216: return "OPC_QUALITY_LOCAL_OVERRIDE";
    // The match is exact: 193 is not 192, so it reads as OPC_QUALITY_BAD.
    default: return "OPC_QUALITY_BAD";
    }
}

void SetStopLiveTimersHook(std::function<void()> hook) { stopLiveTimersHook() = std::move(hook); }
void SetCloseMainWindowHook(std::function<void()> hook) { closeMainWindowHook() = std::move(hook); }

bool VariantToText(VARIANT *dest, const VARIANT *src) {
    // Only S_OK counts as success; any other result leads to the question.
    if (VariantChangeTypeToString(dest, src) == S_OK) return true;
    // The refresh timers are stopped first, so the live views stop refreshing while the question
    // is open.
    if (stopLiveTimersHook()) stopLiveTimersHook()();
    const bool goOn = Dialogs().askYesNo(MsgKind::Error,
                                         "Не корректное преобразование типа!\n\n"
                                         "Достоверность данных не гарантируется.\n"
                                         "Обратитесь к разработчикам.\n\n"
                                         "Продолжить работу?",
                                         "Marlin");
    if (!goOn) {
        if (closeMainWindowHook()) closeMainWindowHook()();
        return false;
    }
    return true;
}

std::string ParityText(int index) {
    static const char *const kTexts[] = {"None", "Odd", "Even", "Mark", "Space"};
    // The bounds match the array's five entries; anything outside them gets a fixed error text
    // instead of an out-of-range read.
    if (index < 0 || index > 4) return "Not correct function param";
    return kTexts[index];
}

std::string StopBitsText(int index) {
    static const char *const kTexts[] = {"1", "1,5", "2"};
    if (index < 0 || index > 2) return "Not correct function param";
    return kTexts[index];
}

int SpeedIndex(uint32_t baud) {
    switch (baud) {
    // Unlisted rates, including every rate below 14400, give 0.
    case 14400: return 1;
    case 19200: return 2;
    case 38400: return 3;
    case 56000: return 4;
    case 57600: return 5;
    case 115200: return 6;
    default: return 0;
    }
}

std::string DirOf(const std::string &path) {
    // A path of 0 or 1 characters has no folder part.
    if (path.size() < 2) return {};
    // The search starts at size-2, skipping the last character: for "/a/b/" it starts at index 3
    // and finds '/' at 2, giving "/a/".
    auto slash = path.rfind('/', path.size() - 2);
    if (slash == std::string::npos) return {};
    return path.substr(0, slash + 1);
}

std::string ExeDirCurrent() {
    std::string dir = ExeDir();
    // A failed chdir is ignored, and the folder is returned all the same.
    if (chdir(dir.c_str()) != 0) {
        // The folder of a running program exists; nothing sensible is left to do.
    }
    return dir;
}
