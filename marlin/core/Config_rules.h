// Rules the configuration's additions keep, apart from any window: the bus
// address a new device takes, whether an instrument speaks its port's
// protocol, and which of the machine's COM ports are still free.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Port_protocol.h"

class CAppCore;
class CCOM_Obj;

// The lowest and highest bus address a new device may take (Modbus leaves
// 0 to broadcasts and 248..255 reserved).
inline constexpr int32_t kFirstDeviceAddr = 1;
inline constexpr int32_t kLastDeviceAddr = 247;

// [ui] The lowest address in kFirstDeviceAddr..kLastDeviceAddr that no device
// of the port uses; kLastDeviceAddr when all are taken.
int32_t FirstFreeAddress(const CCOM_Obj &port);

// [any] The operator's name of a protocol: "Modbus", "Vega".
const char *ProtocolText(PortProtocol p);
// [any] True when an instrument whose plug-in reports protType (0 Modbus,
// 1 Vega) may sit on a port of protocol p.
bool ProtocolMatches(PortProtocol p, uint8_t protType);
// [any] Why an instrument is refused on a port of another protocol.
std::string ProtocolMismatchText(const std::string &device, uint8_t protType, PortProtocol port);

// [ui] The COM numbers of machine that no port of the configuration uses;
// keep (a port being changed) stays offered. Order kept.
std::vector<int> FreeComPorts(const CAppCore &core, const std::vector<int> &machine, int keep = -1);

class COPC_Tags_Group;

// [ui] The names among names that would not be unique in group: a tag of
// the group has it already (the tag at position skip aside: the one being
// renamed by its link), or names holds it twice. In the order of names, each once.
std::vector<std::string> TakenTagNames(const COPC_Tags_Group &group, const std::vector<std::string> &names,
                                       int skip = -1);
// [ui] The full names ("group.tag") of the tags linked to signal sig of
// device dev of port port, in group and tag order.
std::vector<std::string> TagsLinkedTo(const CAppCore &core, int port, int dev, int sig);
