// TagRecord: the 40-byte value record a tag hands to the OPC adaptor.
#pragma once

#include <cstddef>
#include <cstdint>

#include "oletypes.h"

#pragma pack(push, 4)
struct TagRecord {
    VARIANT value;       // its type code is the tag's type
    FILETIME timestamp;
    int32_t error;       // HRESULT
    uint16_t quality;    // OPC quality: 192 good, 0 bad
    uint16_t reserved;
    uint32_t tagId;      // the adaptor's own identifier of the tag
    uint32_t reserved2;
};
#pragma pack(pop)

static_assert(sizeof(TagRecord) == 40);
static_assert(offsetof(TagRecord, timestamp) == 16);
static_assert(offsetof(TagRecord, error) == 24);
static_assert(offsetof(TagRecord, quality) == 28);
static_assert(offsetof(TagRecord, tagId) == 32);
