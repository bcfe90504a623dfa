/* The publishing benchmark's driver plug-in, written in C against the contract
   header. Every device has BENCH_TAG_COUNT signals of four types in turn
   (VT_R8, VT_R4, VT_I4, VT_BOOL); one group of four in five is writable, the
   rest read-only. fnUpdateData does no I/O: it counts a poll cycle and takes
   its time stamp. fnReadData moves the cycle's values into the records: the
   read-only signals change on every cycle, the writable ones hold what was
   last written to them, as set points and discrete outputs do; a write
   request in a record is taken over and applied at once.
   It also exports bench_writes_taken(), the write requests taken over so far,
   which the host never looks at. */
#define _GNU_SOURCE
#include <string.h>
#include <time.h>

#include "drv_contract.h"

#ifndef BENCH_TAG_COUNT
#define BENCH_TAG_COUNT 1000
#endif

#define MAX_DEVICES 64

typedef struct BenchDevice {
    sCOM_Link_dll *link;
    int used;
    uint32_t cycle;                /* poll cycles so far */
    FILETIME stamp;                /* time of the last cycle */
    VARIANT held[BENCH_TAG_COUNT]; /* the writable signals' values */
} BenchDevice;

static BenchDevice devices[MAX_DEVICES];
static sDevInfo_dll info;
static unsigned long writesTaken; /* polling threads only; read after they stop */

static BenchDevice *lookup(uint32_t h) {
    if (h == 0 || h > MAX_DEVICES || !devices[h - 1].used) return NULL;
    return &devices[h - 1];
}

static VARTYPE typeOf(int i) {
    static const VARTYPE types[4] = {VT_R8, VT_R4, VT_I4, VT_BOOL};
    return types[i % 4];
}

static int writable(int i) { return (i / 4) % 5 == 4; }

/* Milliseconds resolution, UTC or the machine's local time, as the
   instrument drivers stamp their tags. */
static FILETIME nowStamp(int localTime) {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    int64_t sec = (int64_t)ts.tv_sec;
    if (localTime) {
        struct tm lt;
        time_t t = ts.tv_sec;
        localtime_r(&t, &lt);
        sec += lt.tm_gmtoff;
    }
    uint64_t ticks = (uint64_t)(sec * 10000000 + (ts.tv_nsec / 1000000) * 10000) + 116444736000000000ULL;
    FILETIME ft;
    ft.dwLowDateTime = (uint32_t)ticks;
    ft.dwHighDateTime = (uint32_t)(ticks >> 32);
    return ft;
}

DRV_EXPORT unsigned long bench_writes_taken(void) { return __atomic_load_n(&writesTaken, __ATOMIC_RELAXED); }

sDevInfo_dll *fnGetInfo(void) {
    info.Version = DRV_INTERFACE_VERSION;
    strncpy(info.DevName, "Стенд", sizeof info.DevName - 1);
    info.Reserved = 0;
    info.ProtType = 0;
    return &info;
}

uint32_t DRV_STDCALL fnNewDevice(sCOM_Link_dll *link) {
    for (int i = 0; i < MAX_DEVICES; ++i) {
        if (!devices[i].used) {
            BenchDevice *d = &devices[i];
            memset(d, 0, sizeof *d);
            d->used = 1;
            d->link = link;
            for (int s = 0; s < BENCH_TAG_COUNT; ++s) {
                d->held[s].vt = typeOf(s);
                switch (typeOf(s)) {
                case VT_R8: d->held[s].dblVal = 50.0 + s; break;
                case VT_R4: d->held[s].fltVal = 5.0f + (float)s; break;
                case VT_I4: d->held[s].lVal = s; break;
                default: d->held[s].boolVal = (s / 4) % 2 ? -1 : 0; break;
                }
            }
            return (uint32_t)(i + 1);
        }
    }
    return 0;
}

void DRV_STDCALL fnDeleteDevice(uint32_t h) {
    BenchDevice *d = lookup(h);
    if (d) d->used = 0;
}

int32_t DRV_STDCALL fnGetTagCount(uint32_t h) {
    (void)h;
    return BENCH_TAG_COUNT;
}

int32_t DRV_STDCALL fnGetTagInfo(uint32_t h, sTagInfo_dll *records) {
    (void)h;
    for (int i = 0; i < BENCH_TAG_COUNT && i < DRV_MAX_TAGS; ++i) {
        static const char *prefix[4] = {"R8_", "R4_", "I4_", "B_"};
        records[i].Access = writable(i) ? DRV_ACCESS_READ_WRITE : DRV_ACCESS_READ_ONLY;
        memset(records[i].TagName, 0, sizeof records[i].TagName);
        size_t n = strlen(prefix[i % 4]);
        memcpy(records[i].TagName, prefix[i % 4], n);
        /* the signal's number, in decimal */
        char digits[8];
        int k = 0, v = i;
        do {
            digits[k++] = (char)('0' + v % 10);
            v /= 10;
        } while (v);
        while (k) records[i].TagName[n++] = digits[--k];
        VARTYPE vt = typeOf(i);
        memcpy(records[i].VarType, &vt, sizeof vt);
    }
    return DRV_GETTAGINFO_RESULT;
}

int32_t DRV_STDCALL fnUpdateData(uint32_t h, uint32_t a, uint32_t b) {
    (void)a;
    (void)b;
    BenchDevice *d = lookup(h);
    if (d) {
        ++d->cycle;
        d->stamp = nowStamp(__atomic_load_n(&d->link->LocalTime, __ATOMIC_RELAXED));
    }
    return DRV_UPDATEDATA_RESULT;
}

int32_t DRV_STDCALL fnReadData(uint32_t h, sTagData_dll *records) {
    BenchDevice *d = lookup(h);
    if (!d) return DRV_READDATA_RESULT;
    const uint32_t c = d->cycle;
    const int32_t addr = d->link->ModAddr;
    for (int i = 0; i < BENCH_TAG_COUNT; ++i) {
        sTagData_dll *r = &records[i];
        VARIANT v;
        memset(&v, 0, sizeof v);
        if (writable(i)) {
            if (r->WriteReq == DRV_WRITE_REQUESTED) {
                /* The value goes to the instrument and is its state from now on. */
                if (r->WriteValue.vt == d->held[i].vt) memcpy(&d->held[i].llVal, &r->WriteValue.llVal, 8);
                r->WriteReq = 0;
                __atomic_fetch_add(&writesTaken, 1, __ATOMIC_RELAXED);
            }
            v = d->held[i];
        } else {
            v.vt = typeOf(i);
            switch (v.vt) {
            case VT_R8: v.dblVal = addr * 1000.0 + i + (c % 1000) * 0.001; break;
            case VT_R4: v.fltVal = (float)i + (float)(c % 100) * 0.25f; break;
            case VT_I4: v.lVal = (int32_t)(c + (uint32_t)i); break;
            default: v.boolVal = ((c + (uint32_t)i) & 1) ? -1 : 0; break;
            }
        }
        memcpy(&r->Value, &v, sizeof v);
        r->Quality = 1;
        r->TimeStamp = d->stamp;
    }
    return DRV_READDATA_RESULT;
}

uint8_t DRV_STDCALL fnShowConfigWindow(uint32_t h, uint32_t a, uint32_t b) {
    (void)h;
    (void)a;
    (void)b;
    return 1;
}

void *DRV_STDCALL fnGetConfig(uint32_t h) {
    (void)h;
    return NULL;
}

void DRV_STDCALL fnSetConfig(uint32_t h, const char *text) {
    (void)h;
    (void)text;
}
