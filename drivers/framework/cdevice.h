// The device base of every driver: owns the tag list and the link to the
// host, implements the per-device side of the exports, and leaves the
// requests and their decoding to the model classes.
#pragma once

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
    // [poll] Value, quality and time stamp of every tag out to the host's
    // records, and the take-over of the writes the host asks for.
    void ReadData(sTagData_dll *records);
    // [any] The 256-byte block fnGetConfig hands out; never written.
    char *Config() { return ConfigBlock; }
    // [ui] The host's link record given to Init.
    sCOM_Link_dll *Link() const { return pLink; }
    // [poll] Read access for the export layer and tests inside the plug-in.
    const sTag &Tag(int index) const { return TagList[static_cast<std::size_t>(index)]; }

protected:
    // Whether fnReadData takes write values over (every model but Vega).
    virtual bool TakesWrites() const { return true; }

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
