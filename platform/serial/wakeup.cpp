#include "wakeup.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace serial {

WakeFd::WakeFd() : fd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

WakeFd::~WakeFd() {
    if (fd_ >= 0) close(fd_);
}

void WakeFd::signal() {
    const uint64_t one = 1;
    // Only fails when the counter would overflow: it is readable then anyway.
    [[maybe_unused]] ssize_t n = write(fd_, &one, sizeof one);
}

void WakeFd::drain() {
    uint64_t v;
    [[maybe_unused]] ssize_t n = read(fd_, &v, sizeof v);
}

}  // namespace serial
