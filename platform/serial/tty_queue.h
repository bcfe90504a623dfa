// The tty's kernel queues.
#pragma once

namespace serial {

// [any] Discards what waits in both the receive and the transmit queue.
// False with errno set when the tty refused.
bool Purge(int fd);

}  // namespace serial
