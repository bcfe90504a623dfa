// The service's cache of tag values: one entry per tag, its latest record,
// and the dirty queue that names each changed tag once (in the order it
// first changed since it was last sent), so that what waits to be sent is
// bounded by the number of tags whatever the endpoint's speed.
//
// No lock of its own: its owner (EndpointDispatch) guards it, so every
// member is [any, with the owner's lock held].
#ifndef MARLIN_OPCTOOLKIT_TAG_CACHE_H
#define MARLIN_OPCTOOLKIT_TAG_CACHE_H

#include <cstddef>
#include <string>
#include <unordered_map>
#include <vector>

#include "lotoolkit.h"

namespace opctoolkit {

struct CacheEntry {
    std::string name;  // UTF-8
    uint32_t realTag = 0;
    VARTYPE vt = VT_EMPTY;
    int rights = 0;
    VARIANT value;  // owned: strings are the cache's copies
    FILETIME time{};
    uint16_t quality = 0;
    HRESULT error = S_OK;
    bool dirty = false;   // named in the dirty queue
    bool resend = false;  // sent at the next update even when equal (a client wrote it)
};

// The dirty queue's stand-in for a flush point (no tag has id 0).
inline constexpr loTagId kFlushMark = 0;

// The dirty queue: a vector read from a head index, so that appending costs
// what a vector's push_back does; the part already read is dropped when the
// queue empties, or once it is most of the vector.
class DirtyQueue {
public:
    bool empty() const { return head_ == ids_.size(); }
    size_t size() const { return ids_.size() - head_; }
    loTagId front() const { return ids_[head_]; }
    void push_back(loTagId id) {
        if (head_ >= 4096 && head_ * 2 >= ids_.size()) {
            ids_.erase(ids_.begin(), ids_.begin() + static_cast<std::ptrdiff_t>(head_));
            head_ = 0;
        }
        ids_.push_back(id);
    }
    void pop_front() {
        if (++head_ == ids_.size()) clear();
    }
    void clear() {
        ids_.clear();
        head_ = 0;
    }

private:
    std::vector<loTagId> ids_;
    size_t head_ = 0;
};

class TagCache {
public:
    explicit TagCache(unsigned maxTags);
    ~TagCache();
    TagCache(const TagCache &) = delete;
    TagCache &operator=(const TagCache &) = delete;

    // Adds a tag (UTF-16 key, UTF-8 name) waiting for its initial data: its
    // id in *id and 0, or ENOSPC / EEXIST.
    int Add(std::u16string key, std::string name, uint32_t realTag, int rights, const VARIANT &value, loTagId *id);
    // Takes records into the cache (ts, when given, replaces their time);
    // true when any changed and was queued. Unknown ids and values of a
    // foreign type are skipped.
    bool Update(unsigned count, const loTagValue *records, const FILETIME *ts);
    // Queues every tag anew (for a new endpoint process) and drops the
    // queue's flush points.
    void QueueAll();

    size_t Size() const { return entries_.size(); }
    bool Known(loTagId id) const { return id != 0 && id <= entries_.size(); }
    CacheEntry &Entry(loTagId id) { return entries_[id - 1]; }
    const CacheEntry &At(size_t index) const { return entries_[index]; }
    DirtyQueue &Dirty() { return dirty_; }
    const DirtyQueue &Dirty() const { return dirty_; }

private:
    unsigned maxTags_;
    std::vector<CacheEntry> entries_;  // tag id n is entries_[n - 1]
    std::unordered_map<std::u16string, loTagId> byName_;
    DirtyQueue dirty_;  // changed tags, each once, and flush points (kFlushMark)
};

// Copies a value into a cache slot, keeping only the bytes of its type.
void StoreValue(VARIANT &dst, const VARIANT &src);

}  // namespace opctoolkit

#endif
