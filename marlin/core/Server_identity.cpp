// The OPC server's identity (ProgID, class identifier, class name) and the
// command-line registration that uses it.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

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

// Why RegSrv or UnregSrv failed, for the operator: their result carries the
// errno of the record's file (the log names the file).
std::string FailureText(int32_t rc, bool removing) {
    const auto code = static_cast<uint32_t>(rc);
    if ((code & 0xFFFF0000u) != 0x80070000u) {
        char hex[16];
        std::snprintf(hex, sizeof hex, "0x%08X", static_cast<unsigned>(code));
        return std::string("код ") + hex;
    }
    const int err = static_cast<int>(code & 0xFFFFu);
    switch (err) {
    case EACCES:
    case EPERM: return "нет прав на запись в папку регистрации (запустите программу от имени root)";
    case EROFS: return "папка регистрации на файловой системе только для чтения";
    case ENOENT:
        if (removing) return "сервер не зарегистрирован";
        break;
    default: break;
    }
    return std::strerror(err);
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

CAppCore::Registration CAppCore::RegistrationCheck(const std::string &firstArg) {
    const std::string arg = Upper(firstArg);
    if (arg == "-R") {
        SetServerIdentity();
        const int32_t rc = RegSrv();
        if (rc == 0) {
            Dialogs().message(MsgKind::Information, "Регистрация ОРС сервера Marlin, успешно завершена.", "Marlin");
            return Registration::Done;
        }
        Dialogs().message(MsgKind::Error,
                          "Регистрация ОРС сервера Marlin не выполнена: " + FailureText(rc, false) + ".", "Marlin");
        return Registration::Failed;
    }
    if (arg == "-U") {
        SetServerIdentity();
        const int32_t rc = UnregSrv();
        if (rc == 0) {
            Dialogs().message(MsgKind::Information, "Разрегистрация ОРС сервера Marlin, успешно завершена.", "Marlin");
            return Registration::Done;
        }
        Dialogs().message(MsgKind::Error,
                          "Разрегистрация ОРС сервера Marlin не выполнена: " + FailureText(rc, true) + ".", "Marlin");
        return Registration::Failed;
    }
    return Registration::NotAsked;
}
