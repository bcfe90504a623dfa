// Access to the host's link record from a driver.
//
// The host owns the record; the driver reads it at every request on the
// polling thread while the communication-parameters window may rewrite
// ModAddr on the GUI thread, and the host rewrites LocalTime when the
// operator switches the time base. Those fields are read and written here
// as single atomic accesses, so the poll sees either the old or the new
// value, never a torn one.
#pragma once

#include <cstddef>
#include <cstdint>

#include "drv_contract.h"

namespace drv {

namespace detail {
template <typename T> inline T *Field(sCOM_Link_dll *link, std::size_t offset) {
    return reinterpret_cast<T *>(reinterpret_cast<unsigned char *>(link) + offset);
}
}  // namespace detail

// [any] The whole 32-bit bus address as the host or the window last stored it.
inline int32_t LoadModAddr(sCOM_Link_dll *link) {
    return __atomic_load_n(detail::Field<int32_t>(link, offsetof(sCOM_Link_dll, ModAddr)), __ATOMIC_RELAXED);
}

// [ui] One 32-bit store of the bus address.
inline void StoreModAddr(sCOM_Link_dll *link, int32_t addr) {
    __atomic_store_n(detail::Field<int32_t>(link, offsetof(sCOM_Link_dll, ModAddr)), addr, __ATOMIC_RELAXED);
}

// [any] The byte that goes into the address field of every request frame.
inline uint8_t BusAddress(sCOM_Link_dll *link) { return static_cast<uint8_t>(LoadModAddr(link) & 0xFF); }

// [poll] Nonzero: time stamps in local time; zero: UTC.
inline bool UsesLocalTime(sCOM_Link_dll *link) {
    return __atomic_load_n(detail::Field<uint8_t>(link, offsetof(sCOM_Link_dll, LocalTime)), __ATOMIC_RELAXED) != 0;
}

// [poll] Hands a complete frame to the host. A record without a send callback
// counts as a frame that was not written.
inline uint16_t CallSend(sCOM_Link_dll *link, const uint8_t *frame, uint8_t len, uint8_t expected) {
    if (link->pSend.fn == nullptr) return DRV_COM_SEND_FAILED;
    return static_cast<uint16_t>(link->pSend.fn(link->pSend.obj, frame, len, expected));
}

// [poll] Asks the host for `count` bytes of its reply buffer.
inline void CallReceipt(sCOM_Link_dll *link, uint8_t *buffer, uint8_t count) {
    if (link->pReceipt.fn != nullptr) link->pReceipt.fn(link->pReceipt.obj, buffer, count);
}

}  // namespace drv
