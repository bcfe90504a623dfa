// The tag table: creation, updates, reads, clearing, and its meeting
// points with the toolkit service (registration, push, client writes).
#include "tag_table.h"

#include <cmath>
#include <cstring>

#include "variant.h"

namespace LopcAdaptor {

namespace {

std::u16string_view View(const OLECHAR *name) {
    size_t n = 0;
    while (name[n]) ++n;
    return std::u16string_view(reinterpret_cast<const char16_t *>(name), n);
}

// A copy of a value that owns its string.
HRESULT OwnedCopy(VARIANT *dst, const VARIANT &src) {
    if (src.vt != VT_BSTR) {
        if (dst->vt == VT_BSTR) VariantClear(dst);
        *dst = src;
        return S_OK;
    }
    BSTR copy = nullptr;
    if (src.bstrVal) {
        copy = SysAllocStringLen(src.bstrVal, SysStringLen(src.bstrVal));
        if (!copy) return E_OUTOFMEMORY;
    }
    VariantClear(dst);
    *dst = src;
    dst->bstrVal = copy;
    return S_OK;
}

}  // namespace

int32_t CompareSimple(const VARIANT &a, const VARIANT &b) {
    if (a.vt != b.vt) return 0;
    switch (a.vt) {
    case VT_I2:
    case VT_BOOL:
    case VT_UI2: return a.uiVal == b.uiVal ? 1 : 0;
    case VT_R8: return a.dblVal == b.dblVal ? 1 : 0;  // NaN compares unequal
    default: return 1;
    }
}

TagTable::TagTable()
    : names_(new std::u16string[kTableCapacity]), records_(new TagRecord[kTableCapacity]()),
      ids_(new loTagId[kTableCapacity]()), access_(new uint8_t[kTableCapacity]()),
      written_(new VARIANT[kTableCapacity]()), writeWaiting_(new bool[kTableCapacity]()) {
    index_.reserve(kTableCapacity);
    std::unique_lock<std::shared_mutex> names(namesLock_);
    AddLocked(u"<zero>", VT_EMPTY, OPCGATE_ACCESS_READ);
}

TagTable::~TagTable() {
    for (int i = 0; i < kTableCapacity; ++i) {
        VariantClear(&records_[i].value);
        VariantClear(&written_[i]);
    }
}

int TagTable::Find(const OLECHAR *name) const {
    if (!name) return -1;
    auto it = index_.find(View(name));
    return it == index_.end() ? -1 : it->second;
}

void TagTable::AddLocked(std::u16string name, VARTYPE type, uint8_t access) {
    int idx = count_.load();
    {
        // A new entry starts clean: no value, time, quality or identifier
        // of a tag that held the slot before a Clear.
        std::lock_guard<std::mutex> values(valueLock_);
        VariantClear(&records_[idx].value);
        std::memset(&records_[idx], 0, sizeof(TagRecord));
        records_[idx].value.vt = type;
        ids_[idx] = 0;
        DropWrite(idx);
    }
    names_[idx] = name;
    access_[idx] = access;
    index_.emplace(std::move(name), idx);
    count_.store(idx + 1);
    layout_.fetch_add(1);
}

int32_t TagTable::Add(const OLECHAR *name, uint32_t type, uint32_t access) {
    static_assert(OPCGATE_ACCESS_READ == loAR_READABLE && OPCGATE_ACCESS_WRITE == loAR_WRITABLE,
                  "the access bits are the toolkit's rights");
    if (runningHint_.load()) return 4;
    if (!name || !(access & OPCGATE_ACCESS_READ) || (access & ~(OPCGATE_ACCESS_READ | OPCGATE_ACCESS_WRITE))) return 5;
    std::unique_lock<std::shared_mutex> names(namesLock_);
    if (count_.load() >= kTableCapacity) return 3;
    if (Find(name) >= 0) return 1;
    AddLocked(std::u16string(View(name)), static_cast<VARTYPE>(type & 0xFFFF), static_cast<uint8_t>(access));
    return 0;
}

int32_t TagTable::Exists(const OLECHAR *name) {
    std::shared_lock<std::shared_mutex> names(namesLock_);
    return Find(name) >= 0 ? 1 : 0;
}

int32_t TagTable::Store(int idx, const TagRecord &record) {
    TagRecord &entry = records_[idx];
    if (record.value.vt != entry.value.vt) return 2;
    // Types match: a string is copied, anything else is plain bytes.
    if (record.value.vt == VT_BSTR) {
        if (OwnedCopy(&entry.value, record.value) != S_OK) return 5;
    } else {
        entry.value = record.value;
    }
    entry.tagId = ids_[idx];
    entry.error = record.error;
    entry.quality = record.quality;
    entry.reserved = record.reserved;
    entry.timestamp = record.timestamp;
    // Only a VT_R8 can fail to compare equal to its own copy (NaN).
    if (record.value.vt != VT_R8) return 0;
    return CompareSimple(entry.value, record.value) ? 0 : 4;
}

int32_t TagTable::Update(const OLECHAR *name, const TagRecord &record) {
    int32_t result;
    {
        std::shared_lock<std::shared_mutex> names(namesLock_);
        int idx = Find(name);
        if (idx < 0) {
            result = 4;
        } else {
            std::lock_guard<std::mutex> values(valueLock_);
            result = Store(idx, record);
        }
    }
    changed_.store(true, std::memory_order_release);
    return result;
}

bool TagTable::SlotCurrent(const TagSlot &slot) const {
    // A slot from before the last Clear, or from a layout the table has not
    // reached (not one FindSlot gave), names nothing; within its layouts the
    // table only grows, so its index stays the same tag's.
    return slot.layout >= clearedAt_ && slot.layout <= layout_.load() && slot.index >= 0 && slot.index < count_.load();
}

int32_t TagTable::FindSlot(const OLECHAR *name, TagSlot *slot) {
    if (!slot) return 5;
    std::shared_lock<std::shared_mutex> names(namesLock_);
    const int idx = Find(name);
    *slot = TagSlot{layout_.load(), idx, 0};
    return idx < 0 ? 1 : 0;
}

int32_t TagTable::UpdateAt(TagSlot slot, const TagRecord *record) {
    int32_t result;
    {
        std::lock_guard<std::mutex> values(valueLock_);
        if (!SlotCurrent(slot))
            result = OPCGATE_STALE_SLOT;
        else if (!record)
            result = 5;
        else
            result = Store(slot.index, *record);
    }
    changed_.store(true, std::memory_order_release);
    return result;
}

int32_t TagTable::GetValue(const OLECHAR *name, VARIANT *out) {
    std::shared_lock<std::shared_mutex> names(namesLock_);
    int idx = Find(name);
    if (idx < 0 || !out) return 1;
    std::lock_guard<std::mutex> values(valueLock_);
    VariantClear(out);
    OwnedCopy(out, records_[idx].value);
    return 0;
}

int32_t TagTable::GetValueAt(TagSlot slot, VARIANT *out) {
    if (!out) return 1;
    std::lock_guard<std::mutex> values(valueLock_);
    if (!SlotCurrent(slot)) return OPCGATE_STALE_SLOT;
    VariantClear(out);
    OwnedCopy(out, records_[slot.index].value);
    return 0;
}

void TagTable::DropWrite(int idx) {
    VariantClear(&written_[idx]);
    writeWaiting_[idx] = false;
}

void TagTable::SetWriteCheck(ClientWriteCheck check, void *arg) {
    // Taken while a check runs: the old one has returned when this does.
    std::lock_guard<std::mutex> lock(checkLock_);
    check_ = check;
    checkArg_ = arg;
}

int32_t TagTable::CheckWrite(int idx) {
    std::lock_guard<std::mutex> lock(checkLock_);
    return check_ ? check_(checkArg_, idx) : 0;
}

int32_t TagTable::TakeWriteAt(TagSlot slot, VARIANT *out) {
    if (!out) return 1;
    std::lock_guard<std::mutex> values(valueLock_);
    if (!SlotCurrent(slot)) return OPCGATE_STALE_SLOT;
    if (!writeWaiting_[slot.index]) return 1;
    // The value moves to the caller, its string with it.
    VariantClear(out);
    *out = written_[slot.index];
    VariantInit(&written_[slot.index]);
    writeWaiting_[slot.index] = false;
    return 0;
}

int32_t TagTable::Get(const OLECHAR *name, TagRecord *out) {
    std::shared_lock<std::shared_mutex> names(namesLock_);
    int idx = Find(name);
    if (idx < 0 || !out) return 1;
    std::lock_guard<std::mutex> values(valueLock_);
    std::memcpy(out, &records_[idx], sizeof(TagRecord));
    VariantInit(&out->value);
    OwnedCopy(&out->value, records_[idx].value);
    return 0;
}

int32_t TagTable::Clear() {
    if (runningHint_.load()) return 4;
    std::unique_lock<std::shared_mutex> names(namesLock_);
    {
        std::lock_guard<std::mutex> values(valueLock_);
        for (int i = 0; i < kTableCapacity; ++i) {
            names_[i].clear();
            names_[i].shrink_to_fit();
            VariantClear(&records_[i].value);
            std::memset(&records_[i], 0, sizeof(TagRecord));
            ids_[i] = 0;
            DropWrite(i);
        }
        clearedAt_ = layout_.fetch_add(1) + 1;
    }
    index_.clear();
    index_.reserve(kTableCapacity);
    count_.store(0);
    AddLocked(u"<service>", VT_EMPTY, OPCGATE_ACCESS_READ);
    return 5;
}

void TagTable::Register(loService *service, unilog *log) {
    std::shared_lock<std::shared_mutex> names(namesLock_);
    const int count = count_.load();
    for (int idx = 1; idx < count; ++idx) {
        loTagId id = 0;
        VARIANT initial;
        VariantInit(&initial);
        {
            std::lock_guard<std::mutex> values(valueLock_);
            OwnedCopy(&initial, records_[idx].value);
        }
        int rc = loAddRealTagW(service, &id, static_cast<uint32_t>(idx),
                               reinterpret_cast<const OLECHAR *>(names_[idx].c_str()), 0, access_[idx], &initial, 0,
                               nullptr);
        VariantClear(&initial);
        {
            // The record carries the new identifier at once, so the first
            // push serves every tag without waiting for its next update.
            std::lock_guard<std::mutex> values(valueLock_);
            ids_[idx] = rc == 0 ? id : 0;
            records_[idx].tagId = ids_[idx];
        }
        unilog_TRACE(log, 0, "%!e loAddRealTag(lulu) = %u ", rc, static_cast<unsigned>(ids_[idx]));
    }
}

void TagTable::Push(loService *service, unilog *log) {
    {
        std::lock_guard<std::mutex> values(valueLock_);
        std::lock_guard<std::mutex> state(stateLock_);
        if (running_) {
            static_assert(sizeof(loTagValue) == sizeof(TagRecord), "records reach the cache as they are");
            int count = count_.load();
            loCacheUpdate(service, static_cast<unsigned>(count - 1), reinterpret_cast<const loTagValue *>(&records_[1]),
                          nullptr);
        }
    }
    // One line per push: debug level, so it never reaches standard error.
    unilog_DEBUG(log, 0, "All clean. exiting...");
}

int TagTable::ClientWrite(unsigned count, loWriteItem *items, VARIANT *values, unilog *log) {
    const int tags = count_.load();
    for (unsigned i = 0; i < count; ++i) {
        const int idx = static_cast<int>(items[i].tpRt);
        if (idx < 1 || idx >= tags) {
            items[i].tpError = E_INVALIDARG;
            continue;
        }
        // A tag that is read only takes no write, whatever the endpoint let
        // through; the host is not asked.
        bool writable;
        std::string name;
        {
            std::shared_lock<std::shared_mutex> names(namesLock_);
            writable = (access_[idx] & OPCGATE_ACCESS_WRITE) != 0;
            if (!writable) name = Utf16ToUtf8(names_[idx]);
        }
        if (!writable) {
            items[i].tpError = loE_NOTWRITABLE;
            unilog_MESSAGE(log, 0, "client write to read-only tag \"%s\" refused", name.c_str());
            continue;
        }
        // The host's say first, outside the table's locks: a write it
        // refuses changes nothing here.
        const int32_t verdict = CheckWrite(idx);
        if (verdict != 0) {
            items[i].tpError = verdict == OPCGATE_NO_COMMUNICATION ? loE_NOCOMMUNICATION : E_FAIL;
            continue;
        }
        HRESULT hr;
        {
            std::lock_guard<std::mutex> lock(valueLock_);
            VARIANT &entry = records_[idx].value;
            // The tag's type is fixed: a value of another type would make
            // every later update of the tag fail.
            hr = values[i].vt == entry.vt ? VariantCopy(&entry, &values[i]) : DISP_E_TYPEMISMATCH;
            // The host takes the write once (TakeWriteAt), whatever updates
            // the record gets meanwhile; a later write replaces it.
            if (hr == S_OK) hr = VariantCopy(&written_[idx], &values[i]);
            if (hr == S_OK) writeWaiting_[idx] = true;
        }
        if (hr != S_OK) unilog_WARNING(log, 0, "%!l loCacheUpdate(VariantCopy())", hr);
        items[i].tpError = hr;
    }
    return 1;
}

void TagTable::SetRunning(bool running) {
    std::lock_guard<std::mutex> state(stateLock_);
    running_ = running ? 1 : 0;
    runningHint_.store(running);
}

bool TagTable::Running() {
    std::lock_guard<std::mutex> state(stateLock_);
    return running_ != 0;
}

}  // namespace LopcAdaptor
