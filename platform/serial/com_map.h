// COM numbers on Linux. COM n is the tty <program folder>/ports/COMn when
// that entry exists (usually a symlink to /dev/ttyUSB0, /dev/serial/by-id/...,
// or a pseudo-terminal), else the legacy /dev/ttyS<n-1> when the kernel
// found a UART behind it, else ports/COMn all the same (nothing is there yet;
// a link made there later is what the port opens).
#pragma once

#include <string>
#include <vector>

namespace serial {

// [any] The device path of COM n looked up in portsDir (the program's
// ports folder by default). Empty for n < 1: no COM number names it.
std::string ComDevicePath(int comNum);
std::string ComDevicePath(int comNum, const std::string &portsDir);

// [any] The ports folder beside the program.
std::string PortsDir();

// [any] Every COM number from 1 to 255, ascending, that resolves to an
// existing tty: entries of portsDir that lead to a tty, and /dev/ttyS<n-1>
// when the kernel reports a real UART behind it.
std::vector<int> ListComPorts();
std::vector<int> ListComPorts(const std::string &portsDir);

}  // namespace serial
