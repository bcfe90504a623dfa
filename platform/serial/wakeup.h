// A wake-up descriptor: an eventfd that an I/O thread polls beside its tty,
// so that another thread can end a poll() at once (for a close, a cancelled
// write or a suspension).
#pragma once

namespace serial {

class WakeFd {
public:
    WakeFd();   // [any] valid() tells whether the descriptor could be made
    ~WakeFd();  // [any]
    WakeFd(const WakeFd &) = delete;
    WakeFd &operator=(const WakeFd &) = delete;

    bool valid() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    void signal();  // [any] makes the descriptor readable
    void drain();   // [io] makes it unreadable again

private:
    int fd_;
};

}  // namespace serial
