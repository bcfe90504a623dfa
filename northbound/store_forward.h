// StoreForward: the bounded buffer of metric changes kept on disk while the
// broker is away, sent in order once it is back. A ring of fixed records in
// one file under the state folder, with a header (capacity, first record,
// count); when it is full the oldest change gives way to the newest. The file
// is made anew at start: the metric numbers it holds are the run's own.
// String values are not kept (no instrument delivers one); their changes are
// kept with an empty text.
//
// Threads: the edge node's worker thread only ([io]).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sparkplug_types.h"

namespace sparkplug {

struct Stored {
    uint32_t metric = 0;
    Sample sample;
};

class StoreForward {
public:
    StoreForward() = default;
    ~StoreForward();
    StoreForward(const StoreForward &) = delete;
    StoreForward &operator=(const StoreForward &) = delete;

    // Makes the file anew with room for capacity changes; false with the
    // reason in error.
    bool Open(const std::string &path, uint64_t capacity, std::string &error);
    // Appends a change; true when the oldest one was dropped to make room.
    bool Push(const Stored &s);
    // Up to n of the oldest changes, left in the buffer.
    void Peek(size_t n, std::vector<Stored> &out) const;
    // Removes the n oldest.
    void Pop(size_t n);
    uint64_t Size() const { return count_; }
    uint64_t Capacity() const { return capacity_; }
    // Writes the header, so the file tells what it holds.
    void Sync();

private:
    struct Record;
    int fd_ = -1;
    uint64_t capacity_ = 0;
    uint64_t head_ = 0;  // slot of the oldest change
    uint64_t count_ = 0;
};

}  // namespace sparkplug
