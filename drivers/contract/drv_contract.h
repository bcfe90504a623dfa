/* The contract between the Marlin host and a driver plug-in: the four records
   that cross the boundary, the two serial callbacks and the ten exports.
   Usable from C and C++; every size and offset is checked at compile time.

   Byte layout: little-endian, records byte-packed. The link record keeps its
   field order, but its two bound callbacks hold native pointers, so it is 32
   bytes on 32-bit builds and 48 bytes on 64-bit builds. The device handle is
   32 bits on both: a 64-bit driver maps handles to its devices through a table
   of its own and never truncates a pointer. */
#ifndef MARLIN_DRV_CONTRACT_H
#define MARLIN_DRV_CONTRACT_H

#include <stddef.h>
#include <stdint.h>

#include "oletypes.h"

#ifdef __cplusplus
extern "C" {
#define DRV_STATIC_ASSERT(c, m) static_assert(c, m)
#else
#define DRV_STATIC_ASSERT(c, m) _Static_assert(c, m)
#endif

/* stdcall exists only on i386; elsewhere the platform's one convention. */
#if defined(__i386__)
#define DRV_STDCALL __attribute__((stdcall))
#else
#define DRV_STDCALL
#endif

/* Interface version the host requires at least. */
#define DRV_INTERFACE_VERSION 2

/* Results of the serial callbacks. */
#define DRV_COM_OK 0x0000u
#define DRV_COM_SEND_FAILED 0x8001u /* pSend: the frame was not written */
#define DRV_COM_NO_REPLY 0x8004u    /* pReceipt: no whole reply in time */

/* Access codes of a tag. */
#define DRV_ACCESS_READ_WRITE 1
#define DRV_ACCESS_READ_ONLY 2

/* WriteReq value by which the host asks for a write of WriteValue. */
#define DRV_WRITE_REQUESTED 2

/* The most tag descriptions the host's buffer for fnGetTagInfo holds. */
#define DRV_MAX_TAGS 1000
#define DRV_TAG_NAME_LEN 100
#define DRV_DEV_NAME_LEN 256
#define DRV_CONFIG_BLOCK_LEN 256

/* Serial callbacks. The object pointer comes first; the length arguments
   occupy full 32-bit slots but only their low 8 bits carry the value, so
   the host reads them as 8-bit quantities. The driver tests the low 16 bits
   of the pSend result and ignores the pReceipt result. */
typedef uint16_t (*DrvSendFn)(void *obj, const uint8_t *frame, uint32_t len, uint32_t expected);
typedef uint16_t (*DrvReceiptFn)(void *obj, uint8_t *buffer, uint32_t count);

typedef struct DrvBoundSend {
    DrvSendFn fn;
    void *obj;
} DrvBoundSend;

typedef struct DrvBoundReceipt {
    DrvReceiptFn fn;
    void *obj;
} DrvBoundReceipt;

#pragma pack(push, 1)

/* Link record, owned by the host inside its device object. */
typedef struct sCOM_Link_dll {
    int32_t ModAddr; /* bus address; the driver's window writes all 32 bits */
    int32_t COMNum;  /* COM number of the port, shown read-only */
    DrvBoundSend pSend;
    DrvBoundReceipt pReceipt;
    uint8_t LocalTime; /* nonzero: time stamps in local time, else UTC */
    uint8_t Unused[7];
} sCOM_Link_dll;

/* Static information record of a plug-in, owned by the plug-in. */
typedef struct sDevInfo_dll {
    uint16_t Version;
    char DevName[DRV_DEV_NAME_LEN]; /* UTF-8, NUL-terminated */
    uint8_t Reserved;
    uint8_t ProtType; /* 0 Modbus, 1 Vega; the host does not consult it */
} sDevInfo_dll;

/* Tag description, 117 bytes; the n-th record starts at n * 117. */
typedef struct sTagInfo_dll {
    uint8_t Access;
    char TagName[DRV_TAG_NAME_LEN]; /* UTF-8, NUL-terminated */
    uint8_t VarType[16];            /* first two bytes: the VARTYPE; the rest as the host gave it */
} sTagInfo_dll;

/* Tag data record, 48 bytes; the n-th record starts at n * 48. */
typedef struct sTagData_dll {
    VARIANT Value;   /* written by the driver */
    uint8_t Quality; /* 1 fresh, 0 not */
    uint8_t Unused1[3];
    FILETIME TimeStamp; /* time of the last successful poll */
    VARIANT WriteValue; /* written by the host; value bytes at +36 */
    uint8_t WriteReq;   /* host sets 2; driver sets 0 once taken over */
    uint8_t Unused2[3];
} sTagData_dll;

#pragma pack(pop)

DRV_STATIC_ASSERT(sizeof(void *) == 4 || sizeof(void *) == 8, "32- or 64-bit pointers");
DRV_STATIC_ASSERT(offsetof(sCOM_Link_dll, ModAddr) == 0, "ModAddr at 0");
DRV_STATIC_ASSERT(offsetof(sCOM_Link_dll, COMNum) == 4, "COMNum at 4");
DRV_STATIC_ASSERT(offsetof(sCOM_Link_dll, pSend) == 8, "pSend at 8");
DRV_STATIC_ASSERT(offsetof(sCOM_Link_dll, pReceipt) == (sizeof(void *) == 8 ? 24 : 16), "pReceipt at 16 / 24");
DRV_STATIC_ASSERT(offsetof(sCOM_Link_dll, LocalTime) == (sizeof(void *) == 8 ? 40 : 24), "LocalTime at 24 / 40");
DRV_STATIC_ASSERT(sizeof(sCOM_Link_dll) == (sizeof(void *) == 8 ? 48 : 32), "link record is 32 / 48 bytes");

DRV_STATIC_ASSERT(offsetof(sDevInfo_dll, Version) == 0, "Version at 0");
DRV_STATIC_ASSERT(offsetof(sDevInfo_dll, DevName) == 2, "DevName at 2");
DRV_STATIC_ASSERT(offsetof(sDevInfo_dll, Reserved) == 258, "Reserved at 258");
DRV_STATIC_ASSERT(offsetof(sDevInfo_dll, ProtType) == 259, "ProtType at 259");
DRV_STATIC_ASSERT(sizeof(sDevInfo_dll) == 260, "sDevInfo_dll is 260 bytes");

DRV_STATIC_ASSERT(offsetof(sTagInfo_dll, Access) == 0, "Access at 0");
DRV_STATIC_ASSERT(offsetof(sTagInfo_dll, TagName) == 1, "TagName at 1");
DRV_STATIC_ASSERT(offsetof(sTagInfo_dll, VarType) == 101, "VarType at 101");
DRV_STATIC_ASSERT(sizeof(sTagInfo_dll) == 117, "sTagInfo_dll is 117 bytes");

DRV_STATIC_ASSERT(offsetof(sTagData_dll, Value) == 0, "Value at 0");
DRV_STATIC_ASSERT(offsetof(sTagData_dll, Quality) == 16, "Quality at 16");
DRV_STATIC_ASSERT(offsetof(sTagData_dll, TimeStamp) == 20, "TimeStamp at 20");
DRV_STATIC_ASSERT(offsetof(sTagData_dll, WriteValue) == 28, "WriteValue at 28");
DRV_STATIC_ASSERT(offsetof(sTagData_dll, WriteReq) == 44, "WriteReq at 44");
DRV_STATIC_ASSERT(sizeof(sTagData_dll) == 48, "sTagData_dll is 48 bytes");

/* The ten exports. fnGetInfo uses the C convention, the others stdcall on i386. */
typedef sDevInfo_dll *(*PfnGetInfo)(void);
typedef uint32_t(DRV_STDCALL *PfnNewDevice)(sCOM_Link_dll *link);
typedef void(DRV_STDCALL *PfnDeleteDevice)(uint32_t device);
typedef int32_t(DRV_STDCALL *PfnGetTagCount)(uint32_t device);
typedef int32_t(DRV_STDCALL *PfnGetTagInfo)(uint32_t device, sTagInfo_dll *records);
typedef int32_t(DRV_STDCALL *PfnUpdateData)(uint32_t device, uint32_t unused1, uint32_t unused2);
typedef int32_t(DRV_STDCALL *PfnReadData)(uint32_t device, sTagData_dll *records);
typedef uint8_t(DRV_STDCALL *PfnShowConfigWindow)(uint32_t device, uint32_t unused1, uint32_t unused2);
typedef void *(DRV_STDCALL *PfnGetConfig)(uint32_t device);
typedef void(DRV_STDCALL *PfnSetConfig)(uint32_t device, const char *text);

/* Fixed results that carry no information. */
#define DRV_GETTAGINFO_RESULT 20
#define DRV_READDATA_RESULT 30
#define DRV_UPDATEDATA_RESULT 40

/* Declarations a plug-in implements (and exports, with default visibility). */
#if defined(__GNUC__)
#define DRV_EXPORT __attribute__((visibility("default")))
#else
#define DRV_EXPORT
#endif

DRV_EXPORT sDevInfo_dll *fnGetInfo(void);
DRV_EXPORT uint32_t DRV_STDCALL fnNewDevice(sCOM_Link_dll *link);
DRV_EXPORT void DRV_STDCALL fnDeleteDevice(uint32_t device);
DRV_EXPORT int32_t DRV_STDCALL fnGetTagCount(uint32_t device);
DRV_EXPORT int32_t DRV_STDCALL fnGetTagInfo(uint32_t device, sTagInfo_dll *records);
DRV_EXPORT int32_t DRV_STDCALL fnUpdateData(uint32_t device, uint32_t unused1, uint32_t unused2);
DRV_EXPORT int32_t DRV_STDCALL fnReadData(uint32_t device, sTagData_dll *records);
DRV_EXPORT uint8_t DRV_STDCALL fnShowConfigWindow(uint32_t device, uint32_t unused1, uint32_t unused2);
DRV_EXPORT void *DRV_STDCALL fnGetConfig(uint32_t device);
DRV_EXPORT void DRV_STDCALL fnSetConfig(uint32_t device, const char *text);

/* The export names, in the order the host resolves them. */
#define DRV_EXPORT_NAMES                                                                                               \
    {                                                                                                                  \
        "fnNewDevice", "fnDeleteDevice", "fnGetInfo", "fnGetTagCount", "fnGetTagInfo", "fnUpdateData", "fnReadData",   \
            "fnShowConfigWindow", "fnGetConfig", "fnSetConfig"                                                         \
    }

#ifdef __cplusplus
}
#endif

#endif
