#include "com_map.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <climits>
#include <fstream>

#include "exedir.h"

namespace serial {

namespace {

constexpr int kMaxCom = 255;

bool entryExists(const std::string &path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;  // a dangling link still names the port
}

// Judged without opening the device: an open raises the modem lines of a
// real port and may reset what hangs on it.
bool isTty(const std::string &path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) return false;
    const unsigned maj = major(st.st_rdev), min = minor(st.st_rdev);
    if (maj >= 136 && maj <= 143) return true;  // pseudo-terminal slaves are not in sysfs
    char target[PATH_MAX];
    const std::string subsystem = "/sys/dev/char/" + std::to_string(maj) + ":" + std::to_string(min) + "/subsystem";
    const ssize_t n = readlink(subsystem.c_str(), target, sizeof target - 1);
    if (n <= 0) return false;
    const std::string t(target, static_cast<size_t>(n));
    return t.size() >= 4 && t.compare(t.size() - 4, 4, "/tty") == 0;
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
    const std::string legacy = "/dev/ttyS" + std::to_string(comNum - 1);
    if (realUart(comNum - 1)) return legacy;
    // Nothing answers to the number yet: the link is where it will appear
    // (an adapter plugged in later, a simulator started later), and a port
    // that keeps trying its path then finds it.
    return mapped;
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
