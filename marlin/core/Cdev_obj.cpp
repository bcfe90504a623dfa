/*
 * Builds a device from a driver binding and tears it down again. Attach asks the driver for its
 * info, creates the driver device on the object's own Link, and refuses any device whose signal
 * count is outside 0..DRV_MAX_TAGS. For an accepted device it copies the driver's signal
 * descriptions, prefixing each name with the device number and cutting it to fit, then reads the
 * first data. The destructor removes the driver device and takes the device out of dev_cnt only
 * when Attach counted it.
 */
#include "Cdev_obj.h"

#include <cstring>

#include "dialogs.h"

int32_t dev_cnt = 0;

namespace {

// Stops at the first NUL or after size bytes, so a field that fills its array with no terminator
// is never read past its end.
std::string fixedText(const char *field, size_t size) { return std::string(field, strnlen(field, size)); }

// The longest prefix of s of at most max bytes that does not split a UTF-8 sequence.
std::string utf8Prefix(const std::string &s, size_t max) {
    if (s.size() <= max) return s;
    // s[n] always exists because s is longer than max. Backing up over continuation bytes
    // (10xxxxxx) makes the cut land before a lead byte. For example, with max 3, "0_Т" has bytes
    // 0, _, D0, A2; s[3] is A2, so n becomes 2 and the result is "0_".
    size_t n = max;
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
    return s.substr(0, n);
}

}  // namespace

CDivObj::~CDivObj() {
    pSigInfo.clear();
    pSigData.clear();
    // A refused device has param 0, so its driver device, already deleted by Attach, is not
    // deleted a second time.
    if (param && Binding.fnDeleteDevice) Binding.fnDeleteDevice(param);
    if (counted_) --dev_cnt;
}

bool CDivObj::Attach(const sCOM_Link_dll &link) {
    pInfo = Binding.fnGetInfo();
    const std::string devName = pInfo ? fixedText(pInfo->DevName, sizeof pInfo->DevName) : Binding.DllName;
    // A missing or old version is only reported, and the device is still made.
    if (!pInfo || pInfo->Version < DRV_INTERFACE_VERSION) {
        Dialogs().message(MsgKind::Warning,
                          "Номер версии dll для устройства \n\"" + devName + "\"\n не совпадает с требуемым!",
                          "Marlin");
    }

    Link = link;
    // The member is passed rather than the argument, because the driver keeps this address.
    param = Binding.fnNewDevice(&Link);

    const int32_t count = Binding.fnGetTagCount(param);
    if (count < 0 || count > DRV_MAX_TAGS) {
        // The host's description buffer holds DRV_MAX_TAGS records: a larger
        // device cannot be described without overrunning it, so it is refused.
        Dialogs().message(MsgKind::Error,
                          "Устройство \"" + devName + "\" сообщает " + std::to_string(count) +
                              " сигналов, допускается от 0 до " + std::to_string(DRV_MAX_TAGS) +
                              ".\nУстройство не добавлено.",
                          "Marlin");
        Binding.fnDeleteDevice(param);
        param = 0;
        return false;
    }
    // The tables are sized only after the count check, so a refused device keeps empty tables.
    SigCount = count;
    pSigInfo.assign(static_cast<size_t>(SigCount), sTagInfo_dll{});
    pSigData.assign(static_cast<size_t>(SigCount), sTagData_dll{});

    std::vector<sTagInfo_dll> buffer(DRV_MAX_TAGS, sTagInfo_dll{});
    Binding.fnGetTagInfo(param, buffer.data());

    // The number is taken before this device is counted. The first attached device gets "0_", the
    // second "1_".
    const std::string prefix = std::to_string(dev_cnt) + "_";
    std::vector<std::string> shortened;
    for (int32_t i = 0; i < SigCount; ++i) {
        const sTagInfo_dll &src = buffer[static_cast<size_t>(i)];
        sTagInfo_dll &dst = pSigInfo[static_cast<size_t>(i)];
        dst.Access = src.Access;
        const std::string full = prefix + fixedText(src.TagName, sizeof src.TagName);
        const std::string fitted = utf8Prefix(full, sizeof dst.TagName - 1);
        if (fitted.size() != full.size()) shortened.push_back(full);
        // dst is zero-filled and fitted holds at most sizeof TagName - 1 bytes, so the name stays
        // NUL-terminated.
        std::memcpy(dst.TagName, fitted.data(), fitted.size());
        std::memcpy(dst.VarType, src.VarType, sizeof dst.VarType);
    }
    if (!shortened.empty()) {
        std::string list;
        for (const auto &s : shortened) list += "\n" + s;
        Dialogs().message(MsgKind::Warning,
                          "Имена сигналов устройства \"" + devName + "\" длиннее " +
                              std::to_string(sizeof(sTagInfo_dll::TagName) - 1) + " байт и усечены:" + list,
                          "Marlin");
    }

    // The first read fills the zeroed records before the device is counted and reported as
    // attached.
    Binding.fnReadData(param, pSigData.data());
    ++dev_cnt;
    counted_ = true;
    return true;
}
