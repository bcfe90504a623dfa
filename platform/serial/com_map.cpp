#include "com_map.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "exedir.h"

namespace serial {

namespace {

constexpr int kMaxCom = 255;

bool entryExists(const std::string &path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;  // a dangling link still names the port
}

bool isTty(const std::string &path) {
    int fd = open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        // A port another program holds still exists: judge by the file type.
        struct stat st;
        return stat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode);
    }
    bool tty = isatty(fd) == 1;
    close(fd);
    return tty;
}

// The 8250 driver lists every legacy port it has a slot for; only those with
// a UART found behind them report a type other than 0 (unknown).
bool realUart(int index) {
    std::ifstream f("/sys/class/tty/ttyS" + std::to_string(index) + "/type");
    int type = 0;
    return f >> type && type != 0;
}

}  // namespace

std::string PortsDir() { return ExeDir() + "/ports"; }

std::string ComDevicePath(int comNum) { return ComDevicePath(comNum, PortsDir()); }

std::string ComDevicePath(int comNum, const std::string &portsDir) {
    if (comNum < 1) return {};
    const std::string mapped = portsDir + "/COM" + std::to_string(comNum);
    if (entryExists(mapped)) return mapped;
    return "/dev/ttyS" + std::to_string(comNum - 1);
}

std::vector<int> ListComPorts() { return ListComPorts(PortsDir()); }

std::vector<int> ListComPorts(const std::string &portsDir) {
    std::vector<int> found;
    for (int n = 1; n <= kMaxCom; ++n) {
        const std::string mapped = portsDir + "/COM" + std::to_string(n);
        if (entryExists(mapped)) {
            if (isTty(mapped)) found.push_back(n);
        } else if (realUart(n - 1) && isTty("/dev/ttyS" + std::to_string(n - 1))) {
            found.push_back(n);
        }
    }
    return found;
}

}  // namespace serial
