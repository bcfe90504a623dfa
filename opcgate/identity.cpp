// Identity setters and getters, the version text, and registration.
#include "identity.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include "exedir.h"
#include "opcgate.h"

namespace LopcAdaptor {

namespace {

constexpr const char *kVersionText = "Dll version is 2b. Dll date is 15.04.2014.";
static_assert(std::char_traits<char>::length("Dll version is 2b. Dll date is 15.04.2014.") == 42,
              "the version text fills 43 bytes with its terminator");

std::mutex gIdentityLock;  // leaf

// {BE2ED36E-90E9-4918-B815-825E8E970C2F} as its 16 bytes in memory order.
uint8_t gClsid[16] = {0x6E, 0xD3, 0x2E, 0xBE, 0xE9, 0x90, 0x18, 0x49, 0xB8, 0x15, 0x82, 0x5E, 0x8E, 0x97, 0x0C, 0x2F};
char gClassName[41] = "Zem  OPC server (exe)";
char gProgId[41] = "OPC_1234";
// The vendor text is the library's own copy, so a caller's buffer going
// away leaves no dangling pointer behind.
std::string gVendorText = "Zem OPC Server ver. 2.0.0";

// Only the low 8 bits of length count, so a length of 0x105 is taken as 5. A text is refused when
// it is over 40 bytes, or when it is null with a nonzero length. A length of 0 is accepted and
// leaves the field empty. The field is zeroed before the copy, so a shorter text leaves no tail of
// the old one: writing the 3 bytes "ABC" over "OPC_1234" leaves "ABC". The 41st byte is never
// written, so the field always ends in a zero.
uint8_t SetField(char (&field)[41], const char *text, uint32_t length) {
    uint32_t n = length & 0xFF;
    if (n > 40 || (n > 0 && !text)) return 0;
    std::lock_guard<std::mutex> lock(gIdentityLock);
    std::memset(field, 0, sizeof field);
    if (n) std::memcpy(field, text, n);
    return 1;
}

}  // namespace

// Everything is copied under one lock, so the class identifier and the names come from the same
// moment even while a setter runs on another thread. The version numbers are fixed at 3.2.1.0.
Identity CurrentIdentity() {
    std::lock_guard<std::mutex> lock(gIdentityLock);
    Identity id;
    std::memcpy(&id.clsid, gClsid, 16);
    id.className.assign(gClassName, strnlen(gClassName, 40));
    id.progId.assign(gProgId, strnlen(gProgId, 40));
    id.vendorText = gVendorText;
    id.major = 3;
    id.minor = 2;
    id.build = 1;
    id.reserved = 0;
    return id;
}

}  // namespace LopcAdaptor

using namespace LopcAdaptor;

extern "C" {

// A length below 16 overwrites only the first n bytes, and the rest keep their old values. A
// length of 0 is accepted and changes nothing.
uint8_t SetGUID(const uint8_t *bytes, uint32_t length) {
    uint32_t n = length & 0xFF;
    if (n > 16 || (n > 0 && !bytes)) return 0;
    std::lock_guard<std::mutex> lock(gIdentityLock);
    if (n) std::memcpy(gClsid, bytes, n);
    return 1;
}

uint8_t SetClsidName(const char *text, uint32_t length) { return SetField(gClassName, text, length); }

uint8_t SetProgID(const char *text, uint32_t length) { return SetField(gProgId, text, length); }

// Only the length's low 8 bits are checked against 100. The text itself is copied up to its zero
// terminator, not by length.
uint8_t SetVendorInfo(const char *text, uint32_t length) {
    if ((length & 0xFF) > 100 || !text) return 0;
    std::lock_guard<std::mutex> lock(gIdentityLock);
    gVendorText = text;
    return 1;
}

// The caller's pointer is handed back, so a null buffer gives null back.
uint8_t *GetGUID(uint8_t *out16) {
    if (out16) {
        std::lock_guard<std::mutex> lock(gIdentityLock);
        std::memcpy(out16, gClsid, 16);
    }
    return out16;
}

// Exactly 40 bytes are copied. A shorter name arrives terminated by the zero padding that SetField
// leaves behind it.
char *GetClsidName(char *out40) {
    if (out40) {
        std::lock_guard<std::mutex> lock(gIdentityLock);
        std::memcpy(out40, gClassName, 40);
    }
    return out40;
}

char *GetProgID(char *out40) {
    if (out40) {
        std::lock_guard<std::mutex> lock(gIdentityLock);
        std::memcpy(out40, gProgId, 40);
    }
    return out40;
}

// At most 99 bytes are copied, and a zero is placed after them: a 120-byte text gives 99 bytes
// with the zero at out100[99].
int32_t GetVendorInfo(char *out100) {
    if (!out100) return 0;
    std::lock_guard<std::mutex> lock(gIdentityLock);
    size_t n = std::min<size_t>(gVendorText.size(), 99);
    std::memcpy(out100, gVendorText.data(), n);
    out100[n] = '\0';
    return 0;
}

int32_t GetVerDate(char *out43) {
    if (out43) std::memcpy(out43, kVersionText, 43);
    return 0;
}

int32_t RegSrv(void) {
    std::fputs("Registering\n", stdout);
    std::fflush(stdout);
    Identity id = CurrentIdentity();
    // The record names the program itself, so that tools reading it can
    // start the server.
    std::string program = ExePath();
    return loServerRegister(&id.clsid, id.progId.c_str(), id.className.c_str(), program.c_str(), nullptr);
}

// This removes the record under the current identifier and ProgID. If those were changed after
// RegSrv, it is not the same record.
int32_t UnregSrv(void) {
    Identity id = CurrentIdentity();
    return loServerUnregister(&id.clsid, id.progId.c_str());
}

}  // extern "C"
