/*
 * Keeps metric changes in a ring of fixed-size records stored after a 32-byte header in one file.
 * head_ and count_ in memory locate the oldest record and the number held. Push writes at slot
 * (head_ + count_) % capacity_ and, when the ring is full, first advances past the oldest record.
 * Peek reads records without removing them and Pop advances past them. Open must come first, since
 * it creates the file and sets the capacity. Push and Pop do not rewrite the header; Sync does.
 */
#include "store_forward.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace sparkplug {

namespace {
constexpr uint64_t kMagic = 0x3146534C52414DULL;  // "MARLSF1"
constexpr off_t kHeader = 32;
}  // namespace

// The on-disk form of one change, written as the struct's raw bytes: only the value's bits are
// kept, never its text.
struct StoreForward::Record {
    uint32_t metric;
    uint32_t good;
    uint64_t timeMs;
    uint64_t bits;
};

StoreForward::~StoreForward() {
    if (fd_ >= 0) close(fd_);
}

// O_TRUNC empties any existing file, and head and count restart at zero. The file is readable and
// writable by its owner only.
bool StoreForward::Open(const std::string &path, uint64_t capacity, std::string &error) {
    if (fd_ >= 0) close(fd_);
    fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd_ < 0) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    capacity_ = capacity;
    head_ = count_ = 0;
    Sync();
    return true;
}

// Example: capacity 3 with head 0 and count 3 moves head to 1 and count to 2, then writes slot (1
// + 2) % 3 = 0, over the oldest record. A short write leaves count unchanged, though it can still
// report a drop.
bool StoreForward::Push(const Stored &s) {
    bool dropped = false;
    if (count_ == capacity_) {
        head_ = (head_ + 1) % capacity_;
        --count_;
        dropped = true;
    }
    const uint64_t slot = (head_ + count_) % capacity_;
    const Record r{s.metric, s.sample.good ? 1u : 0u, s.sample.timeMs, s.sample.value.bits};
    if (pwrite(fd_, &r, sizeof r, kHeader + static_cast<off_t>(slot * sizeof r)) == sizeof r) ++count_;
    return dropped;
}

// Stops at the first short read, so out can hold fewer than n changes even when more are counted.
void StoreForward::Peek(size_t n, std::vector<Stored> &out) const {
    out.clear();
    for (uint64_t i = 0; i < count_ && i < n; ++i) {
        Record r{};
        const uint64_t slot = (head_ + i) % capacity_;
        if (pread(fd_, &r, sizeof r, kHeader + static_cast<off_t>(slot * sizeof r)) != sizeof r) break;
        Stored s;
        s.metric = r.metric;
        s.sample.good = r.good != 0;
        s.sample.timeMs = r.timeMs;
        s.sample.value.bits = r.bits;
        out.push_back(std::move(s));
    }
}

// n is clamped to the count, so asking for more than is held just empties the ring. The capacity
// test avoids a modulo by zero before Open.
void StoreForward::Pop(size_t n) {
    const uint64_t k = n < count_ ? n : count_;
    head_ = capacity_ ? (head_ + k) % capacity_ : 0;
    count_ -= k;
}

// Four 64-bit words, magic, capacity, head and count, which fill the 32 bytes reserved before the
// first record.
void StoreForward::Sync() {
    if (fd_ < 0) return;
    const uint64_t h[4] = {kMagic, capacity_, head_, count_};
    if (pwrite(fd_, h, sizeof h, 0) != sizeof h) return;
}

}  // namespace sparkplug
