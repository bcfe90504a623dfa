// The driver's own record of one tag.
#pragma once

#include <chrono>
#include <cstdint>

#include "drv_contract.h"

// The first three fields mirror sTagInfo_dll byte for byte; fnGetTagInfo
// copies them field by field into the host's 117-byte records.
struct sTag {
    uint8_t Access;  // DRV_ACCESS_READ_WRITE or DRV_ACCESS_READ_ONLY
    char TagName[DRV_TAG_NAME_LEN];
    uint8_t VarType[16];  // first two bytes: the VARTYPE; rest zero
    VARIANT Value;        // its vt always equals the tag's VARTYPE
    uint8_t Quality;      // 1 fresh, 0 not
    FILETIME TimeStamp;   // time of the last successful poll of the tag's request
    VARIANT WriteValue;   // taken over from the host's data record
    uint8_t WriteState;   // kWriteIdle or kWritePending
    // While a write is pending: when it is dropped if still not delivered.
    std::chrono::steady_clock::time_point WriteDeadline;
};

constexpr uint8_t kWriteIdle = 0;
constexpr uint8_t kWritePending = 2;
