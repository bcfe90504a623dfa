// TagPublisher: the flat table of published tags, its creation in opcgate,
// and the publishing pass that moves every linked signal's value, quality and
// time stamp to its OPC tag and turns client writes into write requests.
#include "Tag_publisher.h"

#include <cmath>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include "App_core.h"
#include "dialogs.h"
#include "opcgate.h"
#include "variant.h"

namespace {

const OLECHAR *W(const std::u16string &s) { return reinterpret_cast<const OLECHAR *>(s.c_str()); }

// How many value bits a type moves from a device record to its tag; 0 for the
// types whose tag value stays as it is (VT_BSTR is handled on its own).
int ValueBits(VARTYPE vt) {
    switch (vt) {
    case VT_I1:
    case VT_UI1: return 8;
    case VT_I2:
    case VT_BOOL:
    case VT_UI2: return 16;
    case VT_I4:
    case VT_R4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT: return 32;
    case VT_R8: return 64;
    default: return 0;
    }
}

// Moves the type's width of value bits from src into dst; dst keeps its type.
void MoveBits(VARIANT &dst, const VARIANT &src, int width) {
    // One fixed-size copy per width rather than a copy of a variable length.
    switch (width) {
    case 8: std::memcpy(&dst.llVal, &src.llVal, 1); break;
    case 16: std::memcpy(&dst.llVal, &src.llVal, 2); break;
    case 32: std::memcpy(&dst.llVal, &src.llVal, 4); break;
    default: std::memcpy(&dst.llVal, &src.llVal, 8); break;
    }
}

bool IsNaN(const VARIANT &v, VARTYPE vt) {
    if (vt == VT_R4) return std::isnan(v.fltVal);
    if (vt == VT_R8) return std::isnan(v.dblVal);
    return false;
}

std::string Quoted(const std::string &s) { return "\"" + s + "\""; }

std::string CreationErrorText(int32_t result, const std::string &name) {
    std::string text = "Ошибка создания тегов.\n";
    switch (result) {
    case 1: text += "Попытка повторного создания тега " + Quoted(name) + "."; break;
    case 5: text += "Неизвестная ошибка создания тега " + Quoted(name) + "."; break;
    case 4: text += "Попытка создания тега " + Quoted(name) + ", при запущенном ОРС сервере."; break;
    default: break;
    }
    return text + "\nПродолжить работу?";
}

std::string UpdateErrorText(int32_t result, const std::string &name) {
    std::string text = "Ошибка обновления тегов.\n";
    switch (result) {
    case 2: text += "Попытка записи не совпадающего типа тега " + Quoted(name) + "."; break;
    case 5: text += "Неизвестная ошибка тега " + Quoted(name) + "."; break;
    case 4: text += "Тэг " + Quoted(name) + " отсутствует."; break;
    default: break;
    }
    return text + "\n\n Продолжить работу?";
}

}  // namespace

FILETIME TagPublisher::PassUtc::operator()(const FILETIME &local) {
    const uint64_t v = FileTimeToU64(local);
    if (!valid_ || v != local_) {
        local_ = v;
        utc_ = LocalToUtc(local);
        valid_ = true;
    }
    return utc_;
}

// A consistent copy of one source record, its string value owned by the copy.
struct TagPublisher::SourceSnapshot {
    SourceSnapshot() = default;
    SourceSnapshot(const SourceSnapshot &) = delete;
    SourceSnapshot &operator=(const SourceSnapshot &) = delete;
    ~SourceSnapshot() {
        if (value.vt == VT_BSTR) VariantClear(&value);
    }
    sTagData_dll rec{};  // the record, its Value left empty
    VARIANT value{};     // the device value (a string deep-copied)
    uint8_t access = 0;
};

// The locks of the pass's work on the tags' sources, held from one tag to the
// next while the tags' port stays the same: csLive, then that port's data
// lock. Taken and let go for every tag, they were a third of the locked
// instructions of a pass. The data lock is let go when the port changes and
// for a write request (which takes it itself); both are let go before the
// operator or the log is addressed (a question's event loop runs views that
// take the data lock) and when the pass ends. The port's polling thread thus
// waits at most for one run of its tags. [ui]
// Lock order: csLive before a port's data lock before opcgate's own locks.
class TagPublisher::SourceLocks {
public:
    explicit SourceLocks(CriticalSection &live) : live_(live, std::defer_lock) {}
    // csLive held, and port's data lock unless port is null (any other port's
    // is let go).
    void Hold(CCOM_Obj *port) {
        if (live_.owns_lock() && port == port_) return;  // the next tag of the same run
        if (!live_.owns_lock()) live_.lock();
        if (data_.owns_lock()) data_.unlock();
        port_ = port;
        if (port) data_ = std::unique_lock<std::mutex>(port->DataLock());
    }
    void Release() {
        if (data_.owns_lock()) data_.unlock();
        port_ = nullptr;
        if (live_.owns_lock()) live_.unlock();
    }

private:
    std::unique_lock<CriticalSection> live_;
    CCOM_Obj *port_ = nullptr;           // the port whose data lock is held, if any
    std::unique_lock<std::mutex> data_;  // let go before live_ on the way out
};

bool TagPublisher::TakeSource(std::vector<std::unique_ptr<CCOM_Obj>> &ports, const COPC_Tag_Obj &e, SourceSnapshot &out,
                              SourceLocks &locks) {
    if (e.PortIdx < 0 || static_cast<size_t>(e.PortIdx) >= ports.size()) {
        locks.Hold(nullptr);
        return false;
    }
    CCOM_Obj &port = *ports[static_cast<size_t>(e.PortIdx)];
    locks.Hold(&port);
    if (e.DevIdx < 0 || static_cast<size_t>(e.DevIdx) >= port.vCDivObj.size()) return false;
    const CDivObj &dev = *port.vCDivObj[static_cast<size_t>(e.DevIdx)];
    const size_t sig = static_cast<size_t>(e.SigIdx);
    if (e.SigIdx < 0 || sig >= dev.pSigInfo.size() || sig >= dev.pSigData.size()) return false;
    out.access = dev.pSigInfo[sig].Access;
    const sTagData_dll &r = dev.pSigData[sig];
    out.rec = r;
    std::memset(&out.rec.Value, 0, sizeof out.rec.Value);
    // The driver owns its string; the copy must not share it. Any other
    // value is plain bytes.
    if (r.Value.vt == VT_BSTR)
        VariantCopy(&out.value, &r.Value);
    else
        out.value = r.Value;
    return true;
}

uint32_t TagPublisher::SourceAccess(const COPC_Tag_Obj &e) const {
    const auto &ports = core_.Ports();
    if (e.PortIdx < 0 || static_cast<size_t>(e.PortIdx) >= ports.size()) return OPCGATE_ACCESS_READ;
    const auto &devices = ports[static_cast<size_t>(e.PortIdx)]->vCDivObj;
    if (e.DevIdx < 0 || static_cast<size_t>(e.DevIdx) >= devices.size()) return OPCGATE_ACCESS_READ;
    const auto &info = devices[static_cast<size_t>(e.DevIdx)]->pSigInfo;
    if (e.SigIdx < 0 || static_cast<size_t>(e.SigIdx) >= info.size()) return OPCGATE_ACCESS_READ;
    // The signal descriptions are written once, when the device is made.
    return info[static_cast<size_t>(e.SigIdx)].Access == DRV_ACCESS_READ_WRITE
               ? OPCGATE_ACCESS_READ | OPCGATE_ACCESS_WRITE
               : OPCGATE_ACCESS_READ;
}

TagPublisher::TagPublisher(CAppCore &core) : core_(core) {}

TagPublisher::~TagPublisher() { Clear(); }

void TagPublisher::Clear() {
    gate_.Reset();
    for (auto &e : tags_) VariantClear(&e.Record.value);
    tags_.clear();
    state_.clear();
    byPort_.clear();
    layout_ = 0;
}

void TagPublisher::CopyConfiguredTags() {
    Clear();
    for (const auto &group : core_.Groups()) {
        for (const auto &tag : group->vOPC_Tags) {
            COPC_Tag_Obj e;
            e.Name = tag->Name;
            e.GroupName = tag->GroupName;
            e.FullName = tag->FullName;
            e.Record = tag->Record;
            VariantInit(&e.Record.value);
            e.Record.value.vt = tag->Record.value.vt;  // the type alone: no value is shared
            e.Linked = tag->Linked;
            e.PortIdx = tag->PortIdx;
            e.DevIdx = tag->DevIdx;
            e.SigIdx = tag->SigIdx;
            e.Record.error = 0;
            tags_.push_back(std::move(e));
            LiveState st;
            st.name = Utf8ToUtf16(tag->FullName);
            state_.push_back(std::move(st));
            if (tag->PortIdx >= 0) {
                const size_t port = static_cast<size_t>(tag->PortIdx);
                if (byPort_.size() <= port) byPort_.resize(port + 1);
                byPort_[port].push_back(tags_.size() - 1);
            }
        }
    }
}

void TagPublisher::CreateTags() {
    size_t created = 0;
    for (size_t i = 0; i < tags_.size(); ++i) {
        const COPC_Tag_Obj &e = tags_[i];
        if (!e.Linked) continue;
        const int32_t result = AddTagAccess(W(state_[i].name), e.Record.value.vt, SourceAccess(e));
        if (result == 0) {
            ++created;
            continue;
        }
        if (result == kTableFull) {
            // Said once for all the tags that do not fit, not once per tag.
            if (!LeaveOutFrom(i, created)) {
                core_.RequestClose();
                return;
            }
            break;
        }
        if (!Dialogs().askYesNo(MsgKind::Warning, CreationErrorText(result, e.FullName), "Marlin")) {
            core_.RequestClose();
            return;
        }
    }
    FindSlots();
}

bool TagPublisher::LeaveOutFrom(size_t first, size_t created) {
    size_t linked = 0, left = 0;
    for (size_t i = 0; i < tags_.size(); ++i) {
        if (!tags_[i].Linked) continue;
        ++linked;
        if (i >= first) ++left;
    }
    const std::string text = "Ошибка создания тегов.\nТегов с источником в конфигурации: " + std::to_string(linked) +
                             "; OPC-сервер обслуживает не более " + std::to_string(kMaxTags) +
                             ".\nОбслуживаются первые " + std::to_string(created) + "; не обслуживаются " +
                             std::to_string(left) + ", начиная с тега " + Quoted(tags_[first].FullName) +
                             ".\nПродолжить работу?";
    if (!Dialogs().askYesNo(MsgKind::Warning, text, "Marlin")) return false;
    // Out of the live set: nothing publishes them, and the count of tags
    // served is the count of those still linked here.
    for (size_t i = first; i < tags_.size(); ++i) tags_[i].Linked = false;
    return true;
}

void TagPublisher::FindSlots() {
    // The layout is taken first: a change while the tags are being found
    // shows at the next tag published, which finds them all again.
    layout_ = TagTableLayout();
    std::vector<const DeviceHealth *> health;
    auto &ports = core_.Ports();
    for (size_t i = 0; i < tags_.size(); ++i) {
        const COPC_Tag_Obj &e = tags_[i];
        if (!e.Linked) continue;
        TagSlot &slot = state_[i].slot;
        FindTag(W(state_[i].name), &slot);
        if (slot.index < 0 || e.PortIdx < 0 || static_cast<size_t>(e.PortIdx) >= ports.size()) continue;
        const auto &devices = ports[static_cast<size_t>(e.PortIdx)]->vCDivObj;
        if (e.DevIdx < 0 || static_cast<size_t>(e.DevIdx) >= devices.size()) continue;
        if (health.size() <= static_cast<size_t>(slot.index)) health.resize(static_cast<size_t>(slot.index) + 1);
        health[static_cast<size_t>(slot.index)] = &devices[static_cast<size_t>(e.DevIdx)]->Health;
    }
    gate_.Assign(std::move(health));
}

void TagPublisher::CopyInitial() {
    for (size_t i = 0; i < tags_.size(); ++i) {
        COPC_Tag_Obj &e = tags_[i];
        if (!e.Linked) continue;
        SourceSnapshot src;
        SourceLocks locks(csLive);
        if (!TakeSource(core_.Ports(), e, src, locks)) continue;
        const VARTYPE vt = e.Record.value.vt;
        e.Record.timestamp = src.rec.TimeStamp;
        e.Record.quality = src.rec.Quality ? 192 : 0;
        if (vt == VT_BSTR) {
            if (src.value.vt == VT_BSTR) VariantCopy(&e.Record.value, &src.value);
            e.Record.value.vt = VT_BSTR;
        } else if (const int width = ValueBits(vt); width && !IsNaN(src.value, vt)) {
            MoveBits(e.Record.value, src.value, width);
        }
    }
}

void TagPublisher::Pass() { PassOver(nullptr); }

void TagPublisher::PassPort(size_t port) {
    if (port < byPort_.size()) PassOver(&byPort_[port]);
}

void TagPublisher::PassOver(const std::vector<size_t> *only) {
    passUtc_.Reset();
    layoutAsked_ = false;
    SourceLocks locks(csLive);
    const size_t count = only ? only->size() : tags_.size();
    for (size_t k = 0; k < count; ++k) {
        const size_t i = only ? (*only)[k] : k;
        if (!tags_[i].Linked) continue;
        if (!PublishEntry(i, locks)) return;
    }
    locks.Release();
    if (sink_) sink_->PassEnded();
}

bool TagPublisher::TakeWrite(LiveState &st, VARIANT *out) {
    int32_t result = TakeClientWriteAt(st.slot, out);
    // The table changed under the pass: the tag is found by its name now.
    if (result == OPCGATE_STALE_SLOT && FindTag(W(st.name), &st.slot) == 0) result = TakeClientWriteAt(st.slot, out);
    return result == 0;
}

int32_t TagPublisher::Update(LiveState &st, const TagRecord &out) {
    int32_t result = UpdateTagAt(st.slot, &out);
    if (result != OPCGATE_STALE_SLOT) return result;
    // The table changed under the pass: the tag is stored by its name now,
    // with UpdateTag's result for a name it does not hold.
    if (FindTag(W(st.name), &st.slot) == 0) result = UpdateTagAt(st.slot, &out);
    return result == OPCGATE_STALE_SLOT || st.slot.index < 0 ? 4 : result;
}

bool TagPublisher::PublishEntry(size_t i, SourceLocks &locks) {
    // opcgate's names change between passes or while the operator or the log
    // is addressed (a question's event loop may run anything), never while
    // the pass works on its own: the slots are checked after each.
    if (!layoutAsked_) {
        layoutAsked_ = true;
        if (TagTableLayout() != layout_) FindSlots();
    }
    COPC_Tag_Obj &e = tags_[i];
    LiveState &st = state_[i];
    // A tag that opcgate does not hold (its creation failed) is passed over.
    if (st.slot.index < 0) return true;

    // A line to the log, with the locks let go; csLive is held again after it.
    auto log = [this, &locks](const std::string &text) {
        locks.Release();
        Dialogs().log(text);
        layoutAsked_ = false;
        locks.Hold(nullptr);
    };
    SourceSnapshot src;
    const VARTYPE vt = e.Record.value.vt;
    {
        if (!TakeSource(core_.Ports(), e, src, locks)) {
            // A source that names no signal publishes bad quality and its
            // last value; it is reported once.
            if (!st.unresolved) {
                st.unresolved = true;
                log("Тег \"" + e.FullName + "\" ссылается на отсутствующий сигнал; публикуется с плохим качеством.");
            }
            e.Record.quality = 0;
        } else {
            st.unresolved = false;
            e.Record.timestamp = src.rec.TimeStamp;
            e.Record.quality = src.rec.Quality ? 192 : 0;

            const VARIANT &dev = src.value;
            const int width = ValueBits(vt);
            if (vt == VT_BSTR) {
                if (dev.vt == VT_BSTR) {
                    VariantCopy(&e.Record.value, &dev);
                    e.Record.value.vt = VT_BSTR;
                }
            } else if (width) {
                const bool writable = src.access == DRV_ACCESS_READ_WRITE;
                const bool nan = IsNaN(dev, vt);
                if (nan != st.nan) {
                    st.nan = nan;
                    log(nan ? "Сигнал тега \"" + e.FullName +
                                  "\" не является числом (NaN); тег публикуется с плохим качеством и последним значением."
                            : "Сигнал тега \"" + e.FullName + "\" снова является числом.");
                }
                // With NaN from the device the tag keeps the value published
                // last.
                const VARIANT &current = nan ? e.Record.value : dev;
                if (nan) e.Record.quality = 0;
                // Only a writable signal's tag has client writes to take (a
                // read-only one's are left in opcgate, never read).
                Variant written;
                if (writable && TakeWrite(st, written.get()) && written.get()->vt == vt) {
                    // A client wrote the tag since the last pass: one request
                    // to the instrument, whatever its value was. The value
                    // goes into the record before the request, under the
                    // port's data lock.
                    locks.Hold(nullptr);
                    core_.Ports()[static_cast<size_t>(e.PortIdx)]->RequestWrite(e.DevIdx, e.SigIdx, *written.get());
                    MoveBits(e.Record.value, *written.get(), width);
                } else if (writable && src.rec.WriteReq != 0) {
                    // Not taken over by the driver yet: the tag shows the write.
                    MoveBits(e.Record.value, src.rec.WriteValue, width);
                } else {
                    MoveBits(e.Record.value, current, width);
                }
            }
        }
    }

    TagRecord out = e.Record;
    // OPC UA time stamps are UTC; the local time base stays in the records.
    if (core_.LocalTimeSelected()) out.timestamp = passUtc_(out.timestamp);
    if (sink_) sink_->TagPublished(i, out);
    const int32_t result = Update(st, out);
    if (result == 0) {
        st.ackedError = 0;
        return true;
    }
    if (result == st.ackedError) return true;  // answered once already; no box on every tick
    locks.Release();
    layoutAsked_ = false;
    Dialogs().log("UpdateTag(\"" + e.FullName + "\") = " + std::to_string(result));
    if (!Dialogs().askYesNo(MsgKind::Warning, UpdateErrorText(result, e.FullName), "Marlin")) {
        core_.RequestClose();
        return false;
    }
    st.ackedError = result;
    return true;
}
