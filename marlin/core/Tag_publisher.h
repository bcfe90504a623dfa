// TagPublisher: live operation's tag set and its publishing pass. It holds a
// copy of every configured tag, creates the linked ones in opcgate, publishes
// the first values, and on every pass moves each linked signal's value,
// quality and time stamp to its OPC tag and turns client writes into write
// requests to the instrument.
//
// A client write reaches the instrument once: opcgate keeps each write until
// a pass takes it (TakeClientWriteAt), and the pass makes one write request
// of it. The tag shows the written value until the driver has taken the
// request over, and the instrument's own value from then on, whatever came
// of the write: nothing is ever inferred from a tag's value differing from
// the instrument's, so a write the driver could not deliver, or the
// instrument refused, is not made again. A write to a tag whose instrument
// does not answer is refused before opcgate takes it (ClientWriteGate); a tag
// whose signal is not writable is created read only, and opcgate refuses
// every write to it.
//
// Each tag is found in opcgate's table once, when the tags have been created,
// and is then updated and read by its slot (opcgate_index.h): no name is
// looked up while the set of opcgate's names stays as it is. When it changes
// (a tag added, the table cleared: between passes, or while a question of the
// pass is open) the tags are found again by name before the next one is
// published, and a slot gone stale under an update is found again by name
// at once, so a pass behaves as one by name would.
//
// Everything here belongs to the GUI thread ([ui]). The polling threads reach
// the device records only through the ports' data locks; opcgate's table is
// also touched by its service thread and by client writes, which ask the
// gate (its own lock, a leaf) on opcgate's I/O thread.
// Lock order: csLive before a port's data lock before opcgate's own locks.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Client_write_gate.h"
#include "Opc_tag_obj.h"
#include "Tag_sink.h"
#include "filetime.h"
#include "opcgate_index.h"
#include "sync.h"

class CAppCore;
class CCOM_Obj;

class TagPublisher {
public:
    // The publisher of core's configuration: it reaches the ports and groups,
    // the time type and the close request through core.
    explicit TagPublisher(CAppCore &core);  // [ui]
    ~TagPublisher();                        // [ui] frees the copies' strings
    TagPublisher(const TagPublisher &) = delete;
    TagPublisher &operator=(const TagPublisher &) = delete;

    // Copies of the configured tags, group by group, as last published.
    const std::vector<COPC_Tag_Obj> &Tags() const { return tags_; }  // [ui]

    // Drops the previous set and copies every tag of the core's groups: its
    // names, its link, its type (no value is shared).
    void CopyConfiguredTags();  // [ui]
    // Creates every linked tag in opcgate and finds them there (the client
    // write gate then knows their devices). A failure is put to the
    // operator; No asks the core to close and ends the creation. opcgate
    // holds kMaxTags tags: the linked tags beyond are put to the operator
    // in one question (their count and the first of them), and on Yes are
    // left out of the live set, the first kMaxTags being served.
    void CreateTags();  // [ui]
    // opcgate's table, full (AddTag's 3) at this many tags.
    static constexpr size_t kMaxTags = 10000;
    // Takes every linked signal's time, quality and value (NaN excepted) as
    // its tag's starting record.
    void CopyInitial();  // [ui]
    // One publishing pass over the linked tags. It ends early when the
    // operator answers No to an update error (the core is asked to close).
    void Pass();  // [ui]
    // The same pass over the linked tags of one port (by its index in the
    // core's ports) alone: what a poll of that port brought. Every pass
    // decides a tag's record the one way (PublishEntry), whichever started it.
    void PassPort(size_t port);  // [ui]
    // Drops the set (its strings freed) and takes the client write gate out
    // of opcgate: no check reads a device after it.
    void Clear();  // [ui]
    // Another receiver of every published record (MQTT), or none. Set
    // between passes.
    void SetSink(TagSink *sink) { sink_ = sink; }  // [ui]

private:
    // Bookkeeping beside each tag of tags_.
    struct LiveState {
        std::u16string name;      // FullName in UTF-16, as opcgate takes it
        TagSlot slot{0, -1, 0};   // the tag's place in opcgate's table (-1: not there)
        bool nan = false;         // the signal delivers NaN: published bad, last value kept
        bool unresolved = false;  // the source names no signal
        int32_t ackedError = 0;   // an update result the operator answered Yes to
    };

    // LocalToUtc within one pass. The tags of one poll cycle carry one stamp,
    // and every conversion asks the C library for the zone's offset twice:
    // done per tag, that was the largest single cost of a pass. The pass's
    // last stamp and its UTC form are kept until the pass ends; every pass
    // starts afresh, so a change of the zone is seen from the next pass on.
    class PassUtc {
    public:
        void Reset() { valid_ = false; }
        FILETIME operator()(const FILETIME &local);

    private:
        bool valid_ = false;
        uint64_t local_ = 0;
        FILETIME utc_{};
    };

    struct SourceSnapshot;
    class SourceLocks;

    // Resolves a tag's source and copies its record; locks ends up holding
    // csLive and, when the tag's port exists, that port's data lock.
    static bool TakeSource(std::vector<std::unique_ptr<CCOM_Obj>> &ports, const COPC_Tag_Obj &e, SourceSnapshot &out,
                           SourceLocks &locks);  // [ui]
    // The table was full at tags_[first], created tags having gone in: the
    // question; on Yes every tag from first on is left out of the live set.
    // False on No.
    bool LeaveOutFrom(size_t first, size_t created);  // [ui]
    // What clients may do with a tag (OPCGATE_ACCESS_* bits): read and write
    // when its source signal is writable, else read only (a source that
    // names no signal included).
    uint32_t SourceAccess(const COPC_Tag_Obj &e) const;  // [ui]
    static constexpr int32_t kTableFull = 3;
    // Finds every linked tag in opcgate's table by its name, and tells the
    // gate the device of each.
    void FindSlots();  // [ui]
    // Publishes entry i; false when the operator answered No (the pass ends).
    // locks are the pass's, held over its source work.
    bool PublishEntry(size_t i, SourceLocks &locks);  // [ui]
    // A pass over the tags only names (by index in tags_), or every tag when
    // only is null.
    void PassOver(const std::vector<size_t> *only);  // [ui]
    // The client write of the tag not taken yet into *out: true when there
    // was one (it is taken now).
    bool TakeWrite(LiveState &st, VARIANT *out);  // [ui]
    // Stores out in the tag, with UpdateTag's results.
    int32_t Update(LiveState &st, const TagRecord &out);  // [ui]

    CAppCore &core_;
    // Held over the pass's work on the tags' sources (their copies, the
    // client writes taken, the write requests), from one tag to the next while they
    // are on the same port (SourceLocks). Lock order: csLive before a port's
    // data lock before opcgate's own locks.
    CriticalSection csLive;
    std::vector<COPC_Tag_Obj> tags_;
    std::vector<LiveState> state_;  // one per tag of tags_
    // The tags of each port (indices into tags_, in their order), by the
    // port's index in the core's ports.
    std::vector<std::vector<size_t>> byPort_;
    uint64_t layout_ = 0;       // opcgate's layout when the slots were found
    bool layoutAsked_ = false;  // the layout was checked since the pass last let go of its locks
    PassUtc passUtc_;
    ClientWriteGate gate_;
    TagSink *sink_ = nullptr;
};
