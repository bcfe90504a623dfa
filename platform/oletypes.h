/* The OLE Automation value types that cross the plug-in and adaptor
   boundaries: the 16-byte VARIANT, the FILETIME time stamp and the BSTR
   string. Plain C so that plug-ins written in C can include it. */
#ifndef MARLIN_PLATFORM_OLETYPES_H
#define MARLIN_PLATFORM_OLETYPES_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint16_t VARTYPE;

enum VarTypeCode {
    VT_EMPTY = 0,
    VT_NULL = 1,
    VT_I2 = 2,
    VT_I4 = 3,
    VT_R4 = 4,
    VT_R8 = 5,
    VT_CY = 6,
    VT_DATE = 7,
    VT_BSTR = 8,
    VT_ERROR = 10,
    VT_BOOL = 11,
    VT_VARIANT = 12,
    VT_I1 = 16,
    VT_UI1 = 17,
    VT_UI2 = 18,
    VT_UI4 = 19,
    VT_I8 = 20,
    VT_UI8 = 21,
    VT_INT = 22,
    VT_UINT = 23
};

/* A BSTR points at UTF-16 code units, NUL-terminated, with the byte length
   stored in the 32 bits before the first unit (as on the original platform). */
typedef uint16_t OLECHAR;
typedef OLECHAR *BSTR;

/* 100 ns intervals since 1601-01-01, split in two 32-bit halves. */
typedef struct FILETIME {
    uint32_t dwLowDateTime;
    uint32_t dwHighDateTime;
} FILETIME;

/* The 16-byte VARIANT: type, three reserved words, eight value bytes. */
typedef struct VARIANT {
    VARTYPE vt;
    uint16_t wReserved1;
    uint16_t wReserved2;
    uint16_t wReserved3;
    union {
        int64_t llVal;
        uint64_t ullVal;
        int32_t lVal;
        uint32_t ulVal;
        int32_t intVal;
        uint32_t uintVal;
        int16_t iVal;
        uint16_t uiVal;
        int8_t cVal;
        uint8_t bVal;
        int16_t boolVal;
        float fltVal;
        double dblVal;
        double date;
        int32_t scode;
        int64_t cyVal;
        BSTR bstrVal;
        uint8_t bytes[8];
    };
} VARIANT;

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
static_assert(sizeof(FILETIME) == 8, "FILETIME is 8 bytes");
static_assert(sizeof(VARIANT) == 16, "VARIANT is 16 bytes");
#else
_Static_assert(sizeof(FILETIME) == 8, "FILETIME is 8 bytes");
_Static_assert(sizeof(VARIANT) == 16, "VARIANT is 16 bytes");
#endif

#endif
