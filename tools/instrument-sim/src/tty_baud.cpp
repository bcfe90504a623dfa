// Baud rates without a B-constant (14400, 56000, ...) through termios2.
#include <asm/termbits.h>
#include <sys/ioctl.h>

namespace sim {

bool setAnyBaud(int fd, unsigned baud) {
    struct termios2 t {};
    if (ioctl(fd, TCGETS2, &t) != 0) return false;
    t.c_cflag &= ~CBAUD;
    t.c_cflag |= BOTHER;
    t.c_ispeed = baud;
    t.c_ospeed = baud;
    return ioctl(fd, TCSETS2, &t) == 0;
}

}  // namespace sim
