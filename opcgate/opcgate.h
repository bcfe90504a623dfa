/* opcgate: the OPC server adaptor. The host creates named tags, starts the
   service and keeps every tag's value, quality and time stamp current;
   OPC clients read them and may write values back, which the host reads.

   Every export has C linkage and returns a status code; nothing throws.
   Names are zero-terminated UTF-16 strings, matched exactly (case-sensitive).

   String values (VT_BSTR) are owned by the table: UpdateTag copies the
   caller's string, GetTagValue and GetTag hand out copies that the caller
   frees (VariantClear / SysFreeString). */
#ifndef MARLIN_OPCGATE_H
#define MARLIN_OPCGATE_H

#include <stddef.h>
#include <stdint.h>

#include "oletypes.h"

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define OPCGATE_API __attribute__((visibility("default")))
#else
#define OPCGATE_API
#endif

/* A tag's value record, 40 bytes. */
typedef struct TagRecord {
    VARIANT value; /* its type code is the tag's type */
    FILETIME timestamp;
    int32_t error;     /* HRESULT */
    uint16_t quality;  /* OPC quality: 192 good, 0 bad */
    uint16_t reserved; /* copied together with the quality */
    uint32_t tagId;    /* filled in by UpdateTag, ignored on input */
    uint32_t padding;
} TagRecord;

#ifdef __cplusplus
static_assert(sizeof(TagRecord) == 40, "TagRecord is 40 bytes");
static_assert(offsetof(TagRecord, timestamp) == 16, "TagRecord.timestamp at 16");
static_assert(offsetof(TagRecord, error) == 24, "TagRecord.error at 24");
static_assert(offsetof(TagRecord, quality) == 28, "TagRecord.quality at 28");
static_assert(offsetof(TagRecord, tagId) == 32, "TagRecord.tagId at 32");
#else
_Static_assert(sizeof(TagRecord) == 40, "TagRecord is 40 bytes");
_Static_assert(offsetof(TagRecord, timestamp) == 16, "TagRecord.timestamp at 16");
_Static_assert(offsetof(TagRecord, error) == 24, "TagRecord.error at 24");
_Static_assert(offsetof(TagRecord, quality) == 28, "TagRecord.quality at 28");
_Static_assert(offsetof(TagRecord, tagId) == 32, "TagRecord.tagId at 32");
#endif

/* ---- the tag table ---- */

/* 0 created; 1 the name is taken; 3 the table is full (10000 tags);
   4 the service is running; 5 unforeseen failure. type: a VARIANT type code
   in the low 16 bits. */
OPCGATE_API int32_t AddTag(const OLECHAR *name, uint32_t type);
/* 1 the name is in the table (the placeholder's too), else 0. */
OPCGATE_API int32_t TagExists(const OLECHAR *name);
/* 0 stored; 2 the record's type is not the tag's, nothing stored; 4 no such
   tag, or the stored value does not compare equal to itself (a VT_R8 NaN,
   which is stored all the same). */
OPCGATE_API int32_t UpdateTag(const OLECHAR *name, TagRecord record);
/* 0 and the tag's value in *value (which must be initialised; it is
   cleared first); 1 no such tag, *value untouched. */
OPCGATE_API int32_t GetTagValue(const OLECHAR *name, VARIANT *value);
/* 0 and the tag's whole record in *record; 1 no such tag. */
OPCGATE_API int32_t GetTag(const OLECHAR *name, TagRecord *record);
/* The number of entries in use, the placeholder included. */
OPCGATE_API int32_t TagCount(void);
/* 4 the service is running, nothing changed; 5 the table was emptied. */
OPCGATE_API int32_t Clear(void);
/* 1 equal, 0 different: different type codes differ; VT_I2, VT_BOOL and
   VT_UI2 compare their 16 bits, VT_R8 its number (NaN never equal); any
   other type is equal by its type code alone. */
OPCGATE_API int32_t CmpSimpleVar(const VARIANT *a, const VARIANT *b);

/* ---- the service ---- */

typedef void (*StartServerCallback)(void *arg);
/* period: publishing period in ms (low 16 bits; taken when above 50).
   Updated values are pushed to the clients within a few ms of UpdateTag
   whatever the period; it is kept (PublishingPeriod) for the host's own use.
   -1 a service thread exists already; 0 started (at once when a callback
   is given, else once the service is up); 1 the service did not come up
   within about 10 s (its thread goes on); 2 the OPC UA endpoint's settings
   file is refused (the log names its bad line): nothing is started or
   served until it is fixed and StartServer is called again. */
OPCGATE_API int32_t StartServer(uint32_t period, StartServerCallback callback, void *arg);
/* Stops the service and waits for its thread; 0 always. */
OPCGATE_API int32_t StopServer(void);

/* Whether OPC UA clients are served. */
enum {
    OPCGATE_SERVER_STOPPED = 0,   /* no service: never started, or stopped */
    OPCGATE_SERVER_STARTING = 1,  /* the endpoint does not listen yet */
    OPCGATE_SERVER_LISTENING = 2, /* the endpoint listens; text: its URLs */
    /* its process ended unexpectedly (text: how) and is started again */
    OPCGATE_SERVER_RESTARTING = 3,
    /* it cannot serve (text: why): the settings file was refused, the
       Node.js program or the endpoint script is not found, or the endpoint
       said it cannot serve (the port taken, the certificate folder
       unusable). While the service runs its endpoint is still tried again. */
    OPCGATE_SERVER_FAILED = 4,
};
typedef struct ServerStatus {
    int32_t state; /* OPCGATE_SERVER_* */
    /* endpoint processes that ended unexpectedly in a row (a process that
       had listened for a minute starts the count anew) */
    uint32_t endsInRow;
    char text[512];    /* UTF-8, zero-terminated; empty when there is nothing to say */
    uint32_t sessions; /* OPC UA client sessions open now */
} ServerStatus;
/* 0 and the state in *status; 1 for a null status. */
OPCGATE_API int32_t GetServerStatus(ServerStatus *status);

/* ---- identity and registration ---- */

/* Setters: 1 accepted, 0 refused (value unchanged). A length counts its
   low 8 bits only. */
OPCGATE_API uint8_t SetGUID(const uint8_t *bytes, uint32_t length);   /* length <= 16 */
OPCGATE_API uint8_t SetClsidName(const char *text, uint32_t length);  /* length <= 40 */
OPCGATE_API uint8_t SetProgID(const char *text, uint32_t length);     /* length <= 40 */
OPCGATE_API uint8_t SetVendorInfo(const char *text, uint32_t length); /* length <= 100 */
OPCGATE_API uint8_t *GetGUID(uint8_t *out16);
OPCGATE_API char *GetClsidName(char *out40);
OPCGATE_API char *GetProgID(char *out40);
/* Copies the vendor text with its terminator into a 100-byte buffer
   (cut to 99 bytes when longer); 0. */
OPCGATE_API int32_t GetVendorInfo(char *out100);
/* Copies the version text (42 characters and the terminator); 0. */
OPCGATE_API int32_t GetVerDate(char *out43);
/* 0 registered / unregistered, nonzero failed. */
OPCGATE_API int32_t RegSrv(void);
OPCGATE_API int32_t UnregSrv(void);

#ifdef __cplusplus
}
#endif

#endif
