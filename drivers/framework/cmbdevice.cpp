#include "cmbdevice.h"

#include <cstring>

bool CMBDevice::ReadBlock(const uint8_t *request, uint8_t n, uint8_t r, int first, int last, int kind) {
    // Everything but the last CRC byte; Request writes address and CRC.
    std::memcpy(TxBuf, request, static_cast<uint8_t>(n - 1));
    if (!Request(pLink, n, r)) {
        MarkStale(first, last);
        return false;
    }
    const FILETIME t = GetTimeStamp();
    // Ascending order: a decoder may use what it stored for lower indices.
    for (int i = first; i < last; ++i) {
        MarkFresh(i, t);
        DecodeValue(first, last, kind, i);
    }
    return true;
}
