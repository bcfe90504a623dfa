// The device base of every driver: owns the tag list and the link to the
// host, implements the per-device side of the exports, and leaves the
// requests and their decoding to the model classes.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "drv_contract.h"
#include "stag.h"

class CDevice {
public:
    CDevice() = default;
    virtual ~CDevice() = default;
    CDevice(const CDevice &) = delete;
    CDevice &operator=(const CDevice &) = delete;

    // [ui] Keeps the link and builds every tag: quality 0, value 0, creation time.
    virtual void Init(sCOM_Link_dll *link) = 0;
    // [poll] One complete poll cycle: every request of the model, in order.
    virtual void Poll() = 0;

    // [any] The number of tags, fixed per model.
    int32_t TagCount() const { return static_cast<int32_t>(TagList.size()); }
    // [ui] Access, name and VARTYPE of every tag into the host's records.
    void GetTagInfo(sTagInfo_dll *records) const;
    // [poll] The take-over of the writes the host asks for, then value,
    // quality and time stamp of every tag out to the host's records. A write
    // request is taken over even while an older write of the tag is still
    // pending: the newer value replaces the older one, which then never goes
    // out, and the delivery bound starts again.
    void ReadData(sTagData_dll *records);
    // [any] The 256-byte block fnGetConfig hands out; never written.
    char *Config() { return ConfigBlock; }
    // [ui] The host's link record given to Init.
    sCOM_Link_dll *Link() const { return pLink; }
    // [poll] Read access for the export layer and tests inside the plug-in.
    const sTag &Tag(int index) const { return TagList[static_cast<std::size_t>(index)]; }

    // How long a write taken over may wait for its delivery to the
    // instrument. A write still not delivered then is dropped with a message
    // to the operator, and the tag shows the instrument's own state again: an
    // output must not switch long after it was asked for (when a silent
    // module comes back a minute later, say), when the operator no longer
    // expects it.
    static constexpr std::chrono::seconds kWriteDeliveryBound{10};

protected:
    // Whether fnReadData takes write values over (every model but Vega).
    virtual bool TakesWrites() const { return true; }
    // [poll] A write of `tag` was just taken over (WriteValue and the
    // deadline are new); called before the tag goes out to the host, so a
    // model can show the value asked for while it is pending.
    virtual void WriteTaken(int /*tag*/) {}
    // [poll] The clock of the delivery bound; a test gives its device its own.
    virtual std::chrono::steady_clock::time_point Now() const { return std::chrono::steady_clock::now(); }

    // [poll] Whether a write of `tag` waits for delivery.
    bool WritePending(int tag) const { return TagList[static_cast<std::size_t>(tag)].WriteState == kWritePending; }
    // [poll] The tags whose pending write is past its deadline, ascending.
    std::vector<int> OverdueWrites() const;
    // [poll] The write of `tag` is over: delivered, refused or dropped.
    void EndWrite(int tag) { TagAt(tag).WriteState = kWriteIdle; }
    // [any] "DO 3, DO 5": the names of `tags`, for a message.
    std::string TagNames(const std::vector<int> &tags) const;

    // [ui] Keeps the link and allocates `count` zero-filled tags.
    void Attach(sCOM_Link_dll *link, int count);
    // [ui] Name, access, VARTYPE (of the tag and of its value), quality and time stamp.
    void SetTagInfo(int tag, const std::string &name, uint8_t access, VARTYPE vartype, uint8_t quality,
                    FILETIME timestamp);
    // [ui] SetTagInfo with quality 0 and the given creation time, value 0, no write pending.
    void BuildTag(int tag, const std::string &name, uint8_t access, VARTYPE vartype, FILETIME created);
    // [poll] The current time in the base the link record asks for.
    FILETIME GetTimeStamp() const;

    // [poll] Value setters; each keeps the tag's VARTYPE in its value.
    void SetBool(int tag, bool on);
    void SetUI2(int tag, uint16_t value);
    void SetR4(int tag, float value);
    void SetR8(int tag, double value);
    // [poll] Marks a tag fresh at `t`, or stale keeping value and time stamp.
    void MarkFresh(int tag, FILETIME t);
    void MarkStale(int first, int last);

    sTag &TagAt(int index) { return TagList[static_cast<std::size_t>(index)]; }

    std::vector<sTag> TagList;
    char ConfigBlock[DRV_CONFIG_BLOCK_LEN] = {};
    sCOM_Link_dll *pLink = nullptr;
};
