// The OPC server's identity (ProgID, class identifier, class name) and the
// command-line registration that uses it.
#include <algorithm>
#include <cctype>

#include "App_core.h"
#include "dialogs.h"
#include "opcgate.h"

namespace {

// {DD49D0FA-8A92-473B-9556-753065B22DC8} in its in-memory byte order: the
// first three fields little-endian, the last eight bytes as written.
constexpr uint8_t kClassId[16] = {0xFA, 0xD0, 0x49, 0xDD, 0x92, 0x8A, 0x3B, 0x47,
                                  0x95, 0x56, 0x75, 0x30, 0x65, 0xB2, 0x2D, 0xC8};

std::string Upper(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return s;
}

}  // namespace

void CAppCore::SetServerIdentity() {
    // "Marlin_" and the version text, whose leading blank belongs to both.
    const std::string id = "Marlin_" + VersionText;
    const auto len = static_cast<uint32_t>(id.size());
    if (!SetProgID(id.c_str(), len))
        Dialogs().message(MsgKind::Error, "Ошибка инициализации ProgID ОРС сервера!", "Marlin");
    if (!SetGUID(kClassId, sizeof kClassId))
        Dialogs().message(MsgKind::Error, "Ошибка инициализации GUID ОРС сервера!", "Marlin");
    if (!SetClsidName(id.c_str(), len))
        Dialogs().message(MsgKind::Error, "Ошибка инициализации ClassID ОРС сервера!", "Marlin");
}

bool CAppCore::RegistrationCheck(const std::string &firstArg) {
    const std::string arg = Upper(firstArg);
    if (arg == "-R") {
        SetServerIdentity();
        if (RegSrv() == 0)
            Dialogs().message(MsgKind::Information, "Регистрация ОРС сервера Marlin, успешно завершена.", "Marlin");
        else
            Dialogs().message(MsgKind::Error,
                              "Регистрация Marlin, не корректна. \nЗакройте все программы и перезагрузите компьютер.",
                              "Marlin");
        return true;
    }
    if (arg == "-U") {
        SetServerIdentity();
        if (UnregSrv() == 0)
            Dialogs().message(MsgKind::Information, "Разрегистрация ОРС сервера Marlin, успешно завершена.", "Marlin");
        else
            Dialogs().message(MsgKind::Error,
                              "Разрегистрация Marlin, не корректна. \nВозможно он уже разрегистрирован.", "Marlin");
        return true;
    }
    return false;
}
