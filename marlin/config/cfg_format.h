// The configuration file's element and attribute names, shared by the loader
// and the saver. Elements in document order:
//
//   FILE NAME
//     PRM_Elem SYSTTIME LOCALTIME
//     PORTS_Elem
//       PortElem NUM SPEED PARITY STOP WAITTIME PROTTYPE     one per port
//                [GUARDTIME DEMOTEAFTER DEMOTEPERIOD]         written only when not default
//         ModElem DLL NAME ADDR                               one per device
//     TAGS_Elem
//       OPC_Group_Elem GROUP_NAME                             one per group
//         OPS_TagElem NAME Source_is Port Device NumInDev     one per tag
//
// Every value is an attribute. Lists are written in list order, so Port
// counts PortElem elements and Device the ModElem elements of that port.
#pragma once

#include <cstdint>

namespace cfgfmt {

inline constexpr const char *kFile = "FILE";
inline constexpr const char *kFileName = "NAME";
inline constexpr const char *kFileNameValue = "Zem_OPS.cfg";  // written always, never read

inline constexpr const char *kPrm = "PRM_Elem";
inline constexpr const char *kSystemTime = "SYSTTIME";
inline constexpr const char *kLocalTime = "LOCALTIME";

inline constexpr const char *kPorts = "PORTS_Elem";
inline constexpr const char *kPort = "PortElem";
inline constexpr const char *kNum = "NUM";
inline constexpr const char *kSpeed = "SPEED";
inline constexpr const char *kParity = "PARITY";
inline constexpr const char *kStop = "STOP";
inline constexpr const char *kWaitTime = "WAITTIME";
inline constexpr const char *kProtType = "PROTTYPE";
inline constexpr const char *kGuardTime = "GUARDTIME";        // ms
inline constexpr const char *kDemoteAfter = "DEMOTEAFTER";    // failed exchanges in a row; 0: never
inline constexpr const char *kDemotePeriod = "DEMOTEPERIOD";  // s between probes of a demoted device

inline constexpr const char *kDevice = "ModElem";
inline constexpr const char *kDll = "DLL";
inline constexpr const char *kDeviceName = "NAME";
inline constexpr const char *kAddr = "ADDR";

inline constexpr const char *kTags = "TAGS_Elem";
inline constexpr const char *kGroup = "OPC_Group_Elem";
inline constexpr const char *kGroupName = "GROUP_NAME";
inline constexpr const char *kTag = "OPS_TagElem";
inline constexpr const char *kTagName = "NAME";
inline constexpr const char *kSourceIs = "Source_is";
inline constexpr const char *kTagPort = "Port";
inline constexpr const char *kTagDevice = "Device";
inline constexpr const char *kNumInDev = "NumInDev";

inline constexpr const char *kVersion = "1.0";
inline constexpr const char *kEncoding = "windows-1251";
inline constexpr const char *kEncodingUtf8 = "UTF-8";  // a file read as UTF-8 is saved so
inline constexpr const char *kStandalone = "yes";

// The reply wait time of a port whose WAITTIME is absent or empty.
inline constexpr uint16_t kDefaultWaitTime = 750;

inline constexpr const char *kCaption = "Marlin";

}  // namespace cfgfmt
