/*
 * Implements the per-device side of the exports over TagList. Attach sizes the list and BuildTag
 * or SetTagInfo fills each tag; GetTagInfo copies the descriptions out. On each poll, ReadData
 * first takes over the writes the host asks for, then copies value, quality and time stamp into
 * the host's records. A write taken over gets a deadline from Now(), and OverdueWrites lists the
 * pending ones past it. The setters and MarkFresh/MarkStale change tags between these copies.
 */
#include "cdevice.h"

#include <algorithm>
#include <cstring>

#include "drv_link.h"
#include "filetime.h"

namespace {

// The host's data record is byte-packed; its WriteReq byte is written by the
// GUI thread after WriteValue and read here on the polling thread, so it is
// accessed as an atomic byte: the acquire load makes the WriteValue stored
// before it visible.
uint8_t *WriteReqByte(sTagData_dll *record) {
    return reinterpret_cast<uint8_t *>(record) + offsetof(sTagData_dll, WriteReq);
}

}  // namespace

// The host's array must hold at least TagList.size() records; record i is written from tag i, and
// all 100 name bytes are copied, padding included.
void CDevice::GetTagInfo(sTagInfo_dll *records) const {
    for (std::size_t i = 0; i < TagList.size(); ++i) {
        const sTag &tag = TagList[i];
        sTagInfo_dll &rec = records[i];
        rec.Access = tag.Access;
        std::memcpy(rec.TagName, tag.TagName, sizeof rec.TagName);
        // Only the VARTYPE; the other 14 bytes stay as the host supplied them.
        std::memcpy(rec.VarType, tag.VarType, sizeof(VARTYPE));
    }
}

void CDevice::ReadData(sTagData_dll *records) {
    const bool takesWrites = TakesWrites();
    for (std::size_t i = 0; i < TagList.size(); ++i) {
        sTag &tag = TagList[i];
        sTagData_dll &rec = records[i];
        uint8_t *req = WriteReqByte(&rec);
        // When TakesWrites() is false, a request byte of 2 is left as it is, and the host's
        // WriteValue is never read.
        if (takesWrites && __atomic_load_n(req, __ATOMIC_ACQUIRE) == DRV_WRITE_REQUESTED) {
            std::memcpy(&tag.WriteValue,
                        reinterpret_cast<const unsigned char *>(&rec) + offsetof(sTagData_dll, WriteValue),
                        sizeof(VARIANT));
            tag.WriteState = kWritePending;
            // A write taken over at time t becomes overdue from t + 10 s; a newer request for the
            // same tag starts the deadline again.
            tag.WriteDeadline = Now() + kWriteDeliveryBound;
            // Cleared with release after WriteValue has been copied, so a host that sees 0 and
            // writes a new value cannot change the copy being taken.
            __atomic_store_n(req, 0, __ATOMIC_RELEASE);
            // Called before Value is copied out below, so whatever the model stores for the tag
            // shows in this same cycle.
            WriteTaken(static_cast<int>(i));
        }
        rec.Value = tag.Value;
        rec.Quality = tag.Quality;
        rec.TimeStamp = tag.TimeStamp;
    }
}

std::vector<int> CDevice::OverdueWrites() const {
    std::vector<int> overdue;
    const auto now = Now();
    for (std::size_t i = 0; i < TagList.size(); ++i) {
        const sTag &tag = TagList[i];
        // A deadline equal to now already counts: taken at t, the write is listed at t + 10 s
        // exactly.
        if (tag.WriteState == kWritePending && now >= tag.WriteDeadline) overdue.push_back(static_cast<int>(i));
    }
    return overdue;
}

std::string CDevice::TagNames(const std::vector<int> &tags) const {
    std::string names;
    for (int i : tags) {
        if (!names.empty()) names += ", ";
        const sTag &tag = TagList[static_cast<std::size_t>(i)];
        // strnlen stops at the buffer's end, so a name with no NUL is still cut off at the
        // buffer's size.
        names.append(tag.TagName, strnlen(tag.TagName, sizeof tag.TagName));
    }
    return names;
}

void CDevice::Attach(sCOM_Link_dll *link, int count) {
    pLink = link;
    // Replaces any earlier tags with value-initialized ones.
    TagList.assign(static_cast<std::size_t>(count), sTag{});
}

void CDevice::SetTagInfo(int tag, const std::string &name, uint8_t access, VARTYPE vartype, uint8_t quality,
                         FILETIME timestamp) {
    sTag &t = TagAt(tag);
    std::memset(t.TagName, 0, sizeof t.TagName);
    // The buffer is zeroed first and at most its size minus one byte is copied, so the name always
    // ends in NUL; longer names are cut short.
    std::memcpy(t.TagName, name.data(), std::min(name.size(), sizeof t.TagName - 1));
    t.Access = access;
    std::memcpy(t.VarType, &vartype, sizeof vartype);
    t.Value.vt = vartype;
    t.Quality = quality;
    t.TimeStamp = timestamp;
}

void CDevice::BuildTag(int tag, const std::string &name, uint8_t access, VARTYPE vartype, FILETIME created) {
    SetTagInfo(tag, name, access, vartype, 0, created);
    sTag &t = TagAt(tag);
    std::memset(t.Value.bytes, 0, sizeof t.Value.bytes);
    t.WriteState = kWriteIdle;
    t.WriteDeadline = {};
}

// Before a link is attached, time stamps are in UTC.
FILETIME CDevice::GetTimeStamp() const { return NowAsStamp(pLink != nullptr && drv::UsesLocalTime(pLink)); }

void CDevice::SetBool(int tag, bool on) {
    // 1 for true, not the Automation -1.
    TagAt(tag).Value.boolVal = on ? 1 : 0;
}

void CDevice::SetUI2(int tag, uint16_t value) {
    // Stored zero-extended to 32 bits.
    TagAt(tag).Value.ulVal = value;
}

void CDevice::SetR4(int tag, float value) { TagAt(tag).Value.fltVal = value; }

void CDevice::SetR8(int tag, double value) { TagAt(tag).Value.dblVal = value; }

void CDevice::MarkFresh(int tag, FILETIME t) {
    sTag &x = TagAt(tag);
    x.TimeStamp = t;
    x.Quality = 1;
}

void CDevice::MarkStale(int first, int last) {
    // Half-open range [first, last); when first >= last, nothing changes.
    for (int i = first; i < last; ++i) TagAt(i).Quality = 0;
}
