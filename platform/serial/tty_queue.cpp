/*
 * Discards both tty kernel queues at once through tcflush with TCIOFLUSH.
 */
#include "tty_queue.h"

#include <termios.h>

namespace serial {

bool Purge(int fd) { return tcflush(fd, TCIOFLUSH) == 0; }

}  // namespace serial
