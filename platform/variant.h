// VARIANT and BSTR operations: init, clear, copy and conversion to a string.
#pragma once

#include <string>
#include <string_view>

#include "oletypes.h"

// Status codes of the conversions, as the original platform numbers them.
using HRESULT = int32_t;
constexpr HRESULT S_OK = 0;
constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000E);
constexpr HRESULT DISP_E_BADVARTYPE = static_cast<HRESULT>(0x80020008);
constexpr HRESULT DISP_E_TYPEMISMATCH = static_cast<HRESULT>(0x80020005);

// BSTR: UTF-16 code units, NUL-terminated, byte length in the preceding 32 bits.
BSTR SysAllocStringLen(const OLECHAR *text, uint32_t units);  // [any]
BSTR SysAllocString(const OLECHAR *text);                     // [any]
BSTR SysAllocStringUtf8(std::string_view utf8);               // [any]
void SysFreeString(BSTR s);                                   // [any] null is fine
uint32_t SysStringLen(BSTR s);                                // [any] in code units
std::string BstrToUtf8(BSTR s);                               // [any]
std::u16string Utf8ToUtf16(std::string_view utf8);            // [any] invalid bytes become U+FFFD
std::string Utf16ToUtf8(std::u16string_view utf16);           // [any] lone surrogates become U+FFFD

void VariantInit(VARIANT *v);                            // [any] VT_EMPTY, value bytes zero
HRESULT VariantClear(VARIANT *v);                        // [any] frees an owned BSTR
HRESULT VariantCopy(VARIANT *dest, const VARIANT *src);  // [any] deep-copies a BSTR

// Converts src to VT_BSTR in dest (dest is cleared first; dest may equal src).
// Numbers are written in the "C" locale's form; VT_BOOL as its numeric value;
// VT_DATE as "YYYY-MM-DD HH:MM:SS". VT_EMPTY gives an empty string. Other types
// (VT_NULL, VT_CY, VT_ERROR, unknown codes) give DISP_E_TYPEMISMATCH and leave
// dest VT_EMPTY (or untouched when dest is src).
HRESULT VariantChangeTypeToString(VARIANT *dest, const VARIANT *src);  // [any]

// RAII owner of one VARIANT.
class Variant {
public:
    Variant() { VariantInit(&v_); }
    explicit Variant(const VARIANT &v) {
        VariantInit(&v_);
        VariantCopy(&v_, &v);
    }
    Variant(const Variant &o) : Variant(o.v_) {}
    Variant &operator=(const Variant &o) {
        if (this != &o) VariantCopy(&v_, &o.v_);
        return *this;
    }
    ~Variant() { VariantClear(&v_); }
    VARIANT *get() { return &v_; }
    const VARIANT *get() const { return &v_; }

private:
    VARIANT v_;
};
