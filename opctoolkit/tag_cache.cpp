// The tag cache: entries, change detection and the dirty queue.
#include "tag_cache.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "variant.h"

namespace opctoolkit {

namespace {

// New entries start with this quality; the UA mapping reads it as Bad_WaitingForInitialData.
constexpr uint16_t kWaitingForInitialData = 0x20;

// Gives the bytes of VARIANT::bytes that hold a value of this type. It is 0 for any type not
// listed, so StoreValue copies nothing and SameValue compares nothing for such types.
size_t ValueWidth(VARTYPE vt) {
    switch (vt) {
    case VT_I1:
    case VT_UI1: return 1;
    case VT_I2:
    case VT_UI2:
    case VT_BOOL: return 2;
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
    case VT_R4:
    case VT_ERROR: return 4;
    case VT_R8:
    case VT_I8:
    case VT_UI8:
    case VT_DATE:
    case VT_CY: return 8;
    default: return 0;
    }
}

bool SameValue(const VARIANT &a, const VARIANT &b) {
    if (a.vt != b.vt) return false;
    if (a.vt == VT_BSTR) {
        uint32_t la = SysStringLen(a.bstrVal), lb = SysStringLen(b.bstrVal);
        // The la == 0 test means two empty or null strings match without reading their buffers.
        return la == lb && (la == 0 || std::memcmp(a.bstrVal, b.bstrVal, la * sizeof(OLECHAR)) == 0);
    }
    // Only the type's own bytes are compared, so stale bytes past them do not count as a change.
    // For example, a VT_BOOL compares 2 bytes.
    return std::memcmp(a.bytes, b.bytes, ValueWidth(a.vt)) == 0;
}

}  // namespace

// For a string, VariantCopy clears dst and makes the cache its own copy. For other types,
// VariantClear first frees any string dst still held.
void StoreValue(VARIANT &dst, const VARIANT &src) {
    if (src.vt == VT_BSTR) {
        VariantCopy(&dst, &src);
        return;
    }
    VariantClear(&dst);
    dst.vt = src.vt;
    std::memcpy(dst.bytes, src.bytes, ValueWidth(src.vt));
}

// The reservation is capped at 10001, so a large maxTags does not allocate its whole size up
// front.
TagCache::TagCache(unsigned maxTags) : maxTags_(maxTags) { entries_.reserve(std::min(maxTags, 10001u)); }

TagCache::~TagCache() {
    for (CacheEntry &e : entries_) VariantClear(&e.value);
}

int TagCache::Add(std::u16string key, std::string name, uint32_t realTag, int rights, const VARIANT &value,
                  loTagId *id) {
    // The capacity check comes before the duplicate check, so a full cache answers ENOSPC even for
    // a name it already holds.
    if (entries_.size() >= maxTags_) return ENOSPC;
    if (byName_.count(key)) return EEXIST;
    CacheEntry e;
    VariantInit(&e.value);
    StoreValue(e.value, value);
    e.name = std::move(name);
    e.realTag = realTag;
    e.vt = value.vt;
    e.rights = rights;
    e.quality = kWaitingForInitialData;
    entries_.push_back(std::move(e));
    *id = static_cast<loTagId>(entries_.size());
    byName_.emplace(std::move(key), *id);
    return 0;
}

bool TagCache::Update(unsigned count, const loTagValue *records, const FILETIME *ts) {
    bool any = false;
    const loTagId known = static_cast<loTagId>(entries_.size());
    for (unsigned i = 0; i < count; ++i) {
        const loTagValue &r = records[i];
        // With 3 entries, ids 0 and 4 are skipped.
        if (r.tvTi == 0 || r.tvTi > known) continue;
        CacheEntry &e = entries_[r.tvTi - 1];
        if (r.tvValue.vt != e.vt) continue;  // the tag's type is fixed; a foreign value is not served
        const FILETIME &t = ts ? *ts : r.tvTime;
        // A tag a client wrote is sent again even when its record is
        // unchanged: the endpoint shows the client's write until then.
        if (!e.resend && e.quality == r.tvQuality && e.error == r.tvError && e.time.dwLowDateTime == t.dwLowDateTime &&
            e.time.dwHighDateTime == t.dwHighDateTime && SameValue(e.value, r.tvValue))
            continue;
        e.resend = false;
        StoreValue(e.value, r.tvValue);
        e.time = t;
        e.quality = r.tvQuality;
        e.error = r.tvError;
        // The dirty flag keeps a tag in the queue at most once. A tag that changes again before it
        // is sent only has its entry updated.
        if (!e.dirty) {
            e.dirty = true;
            dirty_.push_back(r.tvTi);
        }
        any = true;
    }
    return any;
}

void TagCache::QueueAll() {
    // Clearing the queue drops its flush marks. Every tag is then queued in id order 1..n.
    dirty_.clear();
    for (size_t i = 0; i < entries_.size(); ++i) {
        entries_[i].dirty = true;
        dirty_.push_back(static_cast<loTagId>(i + 1));
    }
}

}  // namespace opctoolkit
