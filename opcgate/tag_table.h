// The tag table: 10001 entries (0 the placeholder, 1..10000 the tags),
// their names, their 40-byte records and their service identifiers.
//
// Locks, in order: the names lock (shared by lookups, exclusive while names
// change), the value lock (every read or write of a record), the state lock
// (the running flag). The toolkit's own locks come after all three. Access by
// slot (opcgate_index.h) takes the value lock alone. The check lock is held
// over the host's write check and nothing else of the table; the host's own
// locks come after it.
#ifndef MARLIN_OPCGATE_TAG_TABLE_H
#define MARLIN_OPCGATE_TAG_TABLE_H

#include <atomic>
#include <unordered_map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "lotoolkit.h"
#include "opcgate.h"
#include "opcgate_index.h"
#include "unilog.h"

namespace LopcAdaptor {

inline constexpr int kTableCapacity = 10001;

class TagTable {
public:
    TagTable();
    ~TagTable();
    TagTable(const TagTable &) = delete;
    TagTable &operator=(const TagTable &) = delete;

    // The exports' bodies. [any]
    int32_t Add(const OLECHAR *name, uint32_t type, uint32_t access);
    int32_t Exists(const OLECHAR *name);
    int32_t Update(const OLECHAR *name, const TagRecord &record);
    int32_t GetValue(const OLECHAR *name, VARIANT *out);
    int32_t Get(const OLECHAR *name, TagRecord *out);
    int32_t Count() const { return count_.load(); }
    int32_t Clear();

    // The index exports' bodies (opcgate_index.h). [any]
    uint64_t Layout() const { return layout_.load(); }
    int32_t FindSlot(const OLECHAR *name, TagSlot *slot);
    int32_t UpdateAt(TagSlot slot, const TagRecord *record);
    int32_t GetValueAt(TagSlot slot, VARIANT *out);
    void SetWriteCheck(ClientWriteCheck check, void *arg);
    int32_t TakeWriteAt(TagSlot slot, VARIANT *out);

    // Registers every tag with a new service. [service thread]
    void Register(loService *service, unilog *log);
    // Hands every record to the service's cache when running. [service thread]
    void Push(loService *service, unilog *log);
    // A client's write: each item's real-tag handle is its entry index. A
    // write the host's check lets through is stored in the record and kept
    // for TakeWriteAt. [toolkit I/O thread]
    int ClientWrite(unsigned count, loWriteItem *items, VARIANT *values, unilog *log);

    // The running flag, under the state lock. [any]
    void SetRunning(bool running);
    bool Running();
    // The changed flag: set by every update, taken by the service loop. [any]
    bool TakeChanged() { return changed_.exchange(false); }
    void MarkChanged() { changed_.store(true); }

private:
    int Find(const OLECHAR *name) const;  // -1 when absent; caller holds namesLock_
    void AddLocked(std::u16string name, VARTYPE type, uint8_t access);
    // True when the slot names an entry of the table as it is; caller holds valueLock_.
    bool SlotCurrent(const TagSlot &slot) const;
    // Stores record into entry idx with UpdateTag's results; caller holds valueLock_.
    int32_t Store(int idx, const TagRecord &record);
    // The host's check of a client's write to entry idx: 0 or its refusal. [toolkit I/O thread]
    int32_t CheckWrite(int idx);
    // Entry idx with no client write waiting; caller holds valueLock_.
    void DropWrite(int idx);

    mutable std::shared_mutex namesLock_;
    std::mutex valueLock_;
    std::mutex stateLock_;
    std::mutex checkLock_;  // held over a call of check_ (and to replace it)

    std::unique_ptr<std::u16string[]> names_;
    std::unique_ptr<TagRecord[]> records_;  // contiguous, in index order
    std::unique_ptr<loTagId[]> ids_;
    // Each entry's OPCGATE_ACCESS_* bits, as the toolkit's rights (the same
    // bits); set with the name (under namesLock_ held exclusively).
    std::unique_ptr<uint8_t[]> access_;
    // Client writes the host has not taken yet, by entry: the value written
    // last, and whether one is waiting (guarded by valueLock_).
    std::unique_ptr<VARIANT[]> written_;
    std::unique_ptr<bool[]> writeWaiting_;
    ClientWriteCheck check_ = nullptr;  // guarded by checkLock_
    void *checkArg_ = nullptr;          // guarded by checkLock_
    // The name index: exact code-unit matching, looked up without building
    // a string (heterogeneous lookup), so an update allocates nothing.
    struct NameHash {
        using is_transparent = void;
        size_t operator()(std::u16string_view s) const { return std::hash<std::u16string_view>{}(s); }
    };
    std::unordered_map<std::u16string, int, NameHash, std::equal_to<>> index_;
    std::atomic<int32_t> count_{0};
    int32_t running_ = 0;                   // guarded by stateLock_
    std::atomic<bool> runningHint_{false};  // read without the lock by Add and Clear
    // An update sets it with a release store (no locked instruction per
    // update): the service loop's exchange that sees it also sees the record
    // stored before it, and one that comes first leaves it set for the next.
    std::atomic<bool> changed_{false};
    // The layout: one more for every tag added and every Clear (written with
    // namesLock_ held exclusively). A slot holds from its layout on, unless a
    // Clear came after it: clearedAt_ is the layout of the last Clear
    // (written under namesLock_ and valueLock_ both, read under either).
    std::atomic<uint64_t> layout_{0};
    uint64_t clearedAt_ = 1;
};

// The table of the loaded library.
inline TagTable &Table() {
    static TagTable table;
    return table;
}

// The comparison rule of CmpSimpleVar. [any]
int32_t CompareSimple(const VARIANT &a, const VARIANT &b);

}  // namespace LopcAdaptor

#endif
