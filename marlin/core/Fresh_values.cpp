/*
 * Keeps one mark per armed port and a posted_ flag, so that between Rearm (or Arm) calls the marks
 * trigger at most one wake.
 */
#include "Fresh_values.h"

#include <utility>

void FreshValues::Arm(size_t ports, Wake wake) {
    std::lock_guard<std::mutex> lock(lock_);
    wake_ = std::move(wake);
    marked_.assign(ports, 0);
    posted_ = false;
}

void FreshValues::Disarm() {
    std::lock_guard<std::mutex> lock(lock_);
    wake_ = nullptr;
    marked_.clear();
    posted_ = false;
}

void FreshValues::Mark(size_t port) {
    std::lock_guard<std::mutex> lock(lock_);
    // Ports beyond the last Arm are ignored; an already marked port is neither marked again nor
    // wakes anyone.
    if (port >= marked_.size() || marked_[port]) return;
    marked_[port] = 1;
    if (posted_ || !wake_) return;
    posted_ = true;
    wake_();
}

void FreshValues::Rearm() {
    std::lock_guard<std::mutex> lock(lock_);
    posted_ = false;
}

bool FreshValues::Marked(size_t port) {
    std::lock_guard<std::mutex> lock(lock_);
    return port < marked_.size() && marked_[port];
}

bool FreshValues::Take(size_t port) {
    std::lock_guard<std::mutex> lock(lock_);
    if (port >= marked_.size() || !marked_[port]) return false;
    marked_[port] = 0;
    return true;
}
