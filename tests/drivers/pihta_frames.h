// Frames of a Pihta at address 0x11, shared by the write tests.
#pragma once

namespace pihta {

// P-R: read holding registers 97 and 98.
inline constexpr const char *kReqRead = "11 03 00 61 00 02 97 45";
// Its reply with every output off.
inline constexpr const char *kReadNone = "11 03 04 00 00 00 00 EB F2";
// P-W of the image with DO 3 on, and with DO 5 on, the rest off.
inline constexpr const char *kWriteDo3 = "11 10 00 61 00 02 04 00 08 00 00 E1 49";
inline constexpr const char *kWriteDo5 = "11 10 00 61 00 02 04 00 20 00 00 61 41";
inline constexpr const char *kWriteNone = "11 10 00 61 00 02 04 00 00 00 00 60 8B";
// The module's acceptance of a P-W, and its refusal with exception 04.
inline constexpr const char *kWriteAccepted = "11 10 00 61 00 02 12 86";
inline constexpr const char *kException04 = "11 90 04 4C 06";

}  // namespace pihta
