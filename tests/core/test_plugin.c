/* A driver plug-in for the host's tests, written in C against the contract
   header. Build-time switches make its variants:
     TEST_DEV_NAME    model name
     TEST_VERSION     interface version reported
     TEST_TAG_COUNT   number of signals
     TEST_LONG_NAMES  signal names that fill the whole 100-byte field
     TEST_NO_SETCONFIG leave out fnSetConfig
     TEST_CONFIG_ADDR the settings window moves the device to this bus address
   It also exports test_live_devices(), the devices alive now, which the host
   never looks at. */
#include <stdlib.h>
#include <string.h>

#include "drv_contract.h"

#ifndef TEST_TAG_COUNT
#define TEST_TAG_COUNT 3
#endif

#define MAX_DEVICES 64

typedef struct TestDevice {
    sCOM_Link_dll *link;
    int used;
} TestDevice;

static TestDevice devices[MAX_DEVICES];
static sDevInfo_dll info;

static TestDevice *lookup(uint32_t h) {
    if (h == 0 || h > MAX_DEVICES || !devices[h - 1].used) return NULL;
    return &devices[h - 1];
}

DRV_EXPORT int test_live_devices(void) {
    int n = 0;
    for (int i = 0; i < MAX_DEVICES; ++i) n += devices[i].used;
    return n;
}

sDevInfo_dll *fnGetInfo(void) {
    info.Version = TEST_VERSION;
    strncpy(info.DevName, TEST_DEV_NAME, sizeof info.DevName - 1);
    info.Reserved = 0;
    info.ProtType = 0;
    return &info;
}

uint32_t DRV_STDCALL fnNewDevice(sCOM_Link_dll *link) {
    for (int i = 0; i < MAX_DEVICES; ++i) {
        if (!devices[i].used) {
            devices[i].used = 1;
            devices[i].link = link;
            return (uint32_t)(i + 1);
        }
    }
    return 0;
}

void DRV_STDCALL fnDeleteDevice(uint32_t h) {
    TestDevice *d = lookup(h);
    if (d) d->used = 0;
}

int32_t DRV_STDCALL fnGetTagCount(uint32_t h) {
    (void)h;
    return TEST_TAG_COUNT;
}

int32_t DRV_STDCALL fnGetTagInfo(uint32_t h, sTagInfo_dll *records) {
    (void)h;
    for (int i = 0; i < TEST_TAG_COUNT && i < DRV_MAX_TAGS; ++i) {
        records[i].Access = i == 0 ? DRV_ACCESS_READ_WRITE : DRV_ACCESS_READ_ONLY;
#ifdef TEST_LONG_NAMES
        /* 49 two-byte letters and one ASCII letter: 99 bytes, then the NUL. */
        char name[DRV_TAG_NAME_LEN];
        size_t n = 0;
        while (n + 2 <= 98) {
            name[n++] = (char)0xD0;
            name[n++] = (char)0xAF; /* Я */
        }
        name[n++] = 'A' + (char)i;
        name[n] = 0;
        memcpy(records[i].TagName, name, DRV_TAG_NAME_LEN);
#else
        char name[DRV_TAG_NAME_LEN] = {0};
        name[0] = 'I';
        name[1] = 'N';
        name[2] = (char)('1' + i % 9);
        memcpy(records[i].TagName, name, DRV_TAG_NAME_LEN);
#endif
        VARTYPE vt = VT_R8;
        memcpy(records[i].VarType, &vt, sizeof vt);
    }
    return DRV_GETTAGINFO_RESULT;
}

int32_t DRV_STDCALL fnUpdateData(uint32_t h, uint32_t a, uint32_t b) {
    (void)h;
    (void)a;
    (void)b;
    return DRV_UPDATEDATA_RESULT;
}

int32_t DRV_STDCALL fnReadData(uint32_t h, sTagData_dll *records) {
    TestDevice *d = lookup(h);
    for (int i = 0; i < TEST_TAG_COUNT; ++i) {
        VARIANT v;
        memset(&v, 0, sizeof v);
        v.vt = VT_R8;
        v.dblVal = (d ? d->link->ModAddr : 0) + i / 10.0;
        memcpy(&records[i].Value, &v, sizeof v);
        records[i].Quality = 0;
    }
    return DRV_READDATA_RESULT;
}

uint8_t DRV_STDCALL fnShowConfigWindow(uint32_t h, uint32_t a, uint32_t b) {
    (void)a;
    (void)b;
#ifdef TEST_CONFIG_ADDR
    TestDevice *d = lookup(h);
    if (d) d->link->ModAddr = TEST_CONFIG_ADDR;
#else
    (void)h;
#endif
    return 1;
}

void *DRV_STDCALL fnGetConfig(uint32_t h) {
    (void)h;
    return NULL;
}

#ifndef TEST_NO_SETCONFIG
void DRV_STDCALL fnSetConfig(uint32_t h, const char *text) {
    (void)h;
    (void)text;
}
#endif
