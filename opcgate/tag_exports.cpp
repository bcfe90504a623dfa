// The tag table's exports, by name (opcgate.h) and by slot (opcgate_index.h).
#include "opcgate.h"
#include "opcgate_index.h"
#include "tag_table.h"

using LopcAdaptor::Table;

extern "C" {

int32_t AddTag(const OLECHAR *name, uint32_t type) {
    return Table().Add(name, type, OPCGATE_ACCESS_READ | OPCGATE_ACCESS_WRITE);
}

int32_t AddTagAccess(const OLECHAR *name, uint32_t type, uint32_t access) { return Table().Add(name, type, access); }

int32_t TagExists(const OLECHAR *name) { return Table().Exists(name); }

// The record arrives by value, so Update works on this call's copy and the caller's tagId is never
// filled in.
int32_t UpdateTag(const OLECHAR *name, TagRecord record) { return Table().Update(name, record); }

int32_t GetTagValue(const OLECHAR *name, VARIANT *value) { return Table().GetValue(name, value); }

int32_t GetTag(const OLECHAR *name, TagRecord *record) { return Table().Get(name, record); }

int32_t TagCount(void) { return Table().Count(); }

int32_t Clear(void) { return Table().Clear(); }

uint64_t TagTableLayout(void) { return Table().Layout(); }

int32_t FindTag(const OLECHAR *name, TagSlot *slot) { return Table().FindSlot(name, slot); }

int32_t UpdateTagAt(TagSlot slot, const TagRecord *record) { return Table().UpdateAt(slot, record); }

int32_t GetTagValueAt(TagSlot slot, VARIANT *value) { return Table().GetValueAt(slot, value); }

// The answer is always 0; SetWriteCheck reports nothing back.
int32_t SetClientWriteCheck(ClientWriteCheck check, void *arg) {
    Table().SetWriteCheck(check, arg);
    return 0;
}

int32_t TakeClientWriteAt(TagSlot slot, VARIANT *value) { return Table().TakeWriteAt(slot, value); }

// A null on either side answers 0 (different), even when both sides are null.
int32_t CmpSimpleVar(const VARIANT *a, const VARIANT *b) {
    if (!a || !b) return 0;
    return LopcAdaptor::CompareSimple(*a, *b);
}

}  // extern "C"
