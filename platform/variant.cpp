/*
 * Implements BSTR strings as malloc'd blocks holding a 32-bit byte length followed by
 * NUL-terminated UTF-16 units. The returned pointer sits just past the length, so every length
 * query and every free steps back four bytes. Text enters and leaves through the UTF-8/UTF-16
 * converters, which put U+FFFD in place of bad input rather than failing. A VARIANT owns its BSTR:
 * clearing frees it and copying duplicates it. The string conversion builds its text from the
 * source before it touches the destination, so the two may be the same VARIANT.
 */
#include "variant.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

constexpr char16_t kReplacement = 0xFFFD;

// Days between 1899-12-30 (DATE's epoch) and 1970-01-01.
constexpr double kDateUnixEpoch = 25569.0;

// %G chooses fixed or exponent form by magnitude, with `digits` significant digits; for example
// 123456789.0 at 7 digits gives "1.234568E+08". NaN and the infinities get fixed names before
// printf sees them.
std::string formatDouble(double v, int digits) {
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v < 0 ? "-Infinity" : "Infinity";
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*G", digits, v);
    return buf;
}

// Turns the day count into whole seconds since 1970; for example 25569.5 gives 43200 seconds and
// "1970-01-01 12:00:00". Values that are not finite, lie beyond ±1e13 seconds or are refused by
// gmtime_r print as the bare number instead.
std::string formatDate(double date) {
    double secs = std::round((date - kDateUnixEpoch) * 86400.0);
    if (!std::isfinite(secs) || std::fabs(secs) > 1e13) return formatDouble(date, 15);
    time_t t = static_cast<time_t>(secs);
    struct tm tmv {};
    if (!gmtime_r(&t, &tmv)) return formatDouble(date, 15);
    char buf[64];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tmv);
    return buf;
}

}  // namespace

BSTR SysAllocStringLen(const OLECHAR *text, uint32_t units) {
    // Keeps units*2 plus the header and terminator within 32 bits, so the stored byte length
    // cannot wrap.
    if (units > (UINT32_MAX - 8) / 2) return nullptr;
    // One block holds 4 length bytes and then units+1 code units; for example units 3 takes 4 + 8
    // = 12 bytes and records a length of 6.
    auto *block = static_cast<uint8_t *>(std::malloc(4 + (static_cast<size_t>(units) + 1) * 2));
    if (!block) return nullptr;
    uint32_t bytes = units * 2;
    std::memcpy(block, &bytes, 4);
    auto *s = reinterpret_cast<OLECHAR *>(block + 4);
    // A null text gives a zero-filled string of the requested length.
    if (text)
        std::memcpy(s, text, static_cast<size_t>(units) * 2);
    else
        std::memset(s, 0, static_cast<size_t>(units) * 2);
    // The terminator is always written but is not counted in the stored length.
    s[units] = 0;
    return s;
}

BSTR SysAllocString(const OLECHAR *text) {
    // A null text gives a null BSTR, not an empty one. The length is counted up to the first zero
    // unit.
    if (!text) return nullptr;
    uint32_t n = 0;
    while (text[n]) ++n;
    return SysAllocStringLen(text, n);
}

BSTR SysAllocStringUtf8(std::string_view utf8) {
    std::u16string w = Utf8ToUtf16(utf8);
    return SysAllocStringLen(reinterpret_cast<const OLECHAR *>(w.data()), static_cast<uint32_t>(w.size()));
}

void SysFreeString(BSTR s) {
    // Steps back over the length prefix to the start of the malloc'd block, so only pointers that
    // came from SysAllocStringLen may be passed here.
    if (s) std::free(reinterpret_cast<uint8_t *>(s) - 4);
}

uint32_t SysStringLen(BSTR s) {
    if (!s) return 0;
    uint32_t bytes;
    std::memcpy(&bytes, reinterpret_cast<uint8_t *>(s) - 4, 4);
    // Half the stored byte length. Embedded zero units are counted; the terminator is not.
    return bytes / 2;
}

std::string BstrToUtf8(BSTR s) {
    if (!s) return {};
    // Uses the stored length rather than the terminator, so embedded NULs survive the conversion.
    return Utf16ToUtf8(std::u16string_view(reinterpret_cast<const char16_t *>(s), SysStringLen(s)));
}

std::u16string Utf8ToUtf16(std::string_view in) {
    std::u16string out;
    // Each input byte yields at most one code unit, so this reserve is always enough.
    out.reserve(in.size());
    size_t i = 0;
    while (i < in.size()) {
        unsigned char c = static_cast<unsigned char>(in[i]);
        char32_t cp;
        size_t len;
        // The lead byte fixes the sequence length and its payload bits. A stray continuation byte,
        // or a byte of 0xF8 or above, becomes one replacement and consumes only that byte.
        if (c < 0x80) {
            cp = c;
            len = 1;
        } else if ((c & 0xE0) == 0xC0) {
            cp = c & 0x1F;
            len = 2;
        } else if ((c & 0xF0) == 0xE0) {
            cp = c & 0x0F;
            len = 3;
        } else if ((c & 0xF8) == 0xF0) {
            cp = c & 0x07;
            len = 4;
        } else {
            out.push_back(kReplacement);
            ++i;
            continue;
        }
        // A sequence cut off by the end of the input yields one replacement and ends the
        // conversion.
        if (i + len > in.size()) {
            out.push_back(kReplacement);
            break;
        }
        bool ok = true;
        for (size_t k = 1; k < len; ++k) {
            unsigned char cc = static_cast<unsigned char>(in[i + k]);
            if ((cc & 0xC0) != 0x80) {
                ok = false;
                break;
            }
            cp = (cp << 6) | (cc & 0x3F);
        }
        // These are the smallest code points each length may encode; anything below is an overlong
        // form. For example C0 80 decodes to 0, which is below 0x80, so it becomes a replacement,
        // and the lone 80 then becomes a second one.
        static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
        if (!ok || cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            out.push_back(kReplacement);
            // Only the lead byte is consumed, so the bytes after it are examined again as possible
            // leads.
            ++i;
            continue;
        }
        // Splits into a surrogate pair; for example U+1F600 leaves 0xF600, which gives a high unit
        // of 0xD83D and a low unit of 0xDE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
        i += len;
    }
    return out;
}

std::string Utf16ToUtf8(std::u16string_view in) {
    std::string out;
    // Only a capacity hint; the string grows as needed.
    out.reserve(in.size() * 2);
    for (size_t i = 0; i < in.size(); ++i) {
        char32_t cp = in[i];
        // A high surrogate followed by a low one combines into one code point and consumes both
        // units. Any other surrogate becomes U+FFFD, which is then encoded as three bytes.
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < in.size() && in[i + 1] >= 0xDC00 && in[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (in[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = kReplacement;
        }
        // Standard UTF-8 encoding of one to four bytes, chosen by the range of the code point.
        if (cp < 0x80)
            out.push_back(static_cast<char>(cp));
        else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

void VariantInit(VARIANT *v) { std::memset(v, 0, sizeof *v); }

HRESULT VariantClear(VARIANT *v) {
    // Only VT_BSTR owns memory; every other type is just zeroed, which leaves VT_EMPTY.
    if (v->vt == VT_BSTR) SysFreeString(v->bstrVal);
    VariantInit(v);
    return S_OK;
}

HRESULT VariantCopy(VARIANT *dest, const VARIANT *src) {
    // Copying a VARIANT onto itself would otherwise clear the very string it is about to
    // duplicate.
    if (dest == src) return S_OK;
    // Shallow copy first; a BSTR is then replaced by a duplicate, and a null BSTR stays null.
    VARIANT tmp = *src;
    if (src->vt == VT_BSTR && src->bstrVal) {
        tmp.bstrVal = SysAllocStringLen(src->bstrVal, SysStringLen(src->bstrVal));
        // On allocation failure dest is left as it was.
        if (!tmp.bstrVal) return E_OUTOFMEMORY;
    }
    // dest is cleared only after the copy has succeeded, which frees whatever it owned.
    VariantClear(dest);
    *dest = tmp;
    return S_OK;
}

HRESULT VariantChangeTypeToString(VARIANT *dest, const VARIANT *src) {
    // The text is built from src before dest is touched, which is what lets dest be src.
    std::string text;
    switch (src->vt) {
    case VT_EMPTY: break;
    case VT_I1: text = std::to_string(src->cVal); break;
    case VT_UI1: text = std::to_string(src->bVal); break;
    case VT_I2: text = std::to_string(src->iVal); break;
    case VT_UI2: text = std::to_string(src->uiVal); break;
    case VT_I4: text = std::to_string(src->lVal); break;
    case VT_UI4: text = std::to_string(src->ulVal); break;
    case VT_INT: text = std::to_string(src->intVal); break;
    case VT_UINT: text = std::to_string(src->uintVal); break;
    case VT_I8: text = std::to_string(src->llVal); break;
    case VT_UI8: text = std::to_string(src->ullVal); break;
    case VT_BOOL: text = std::to_string(src->boolVal); break;
    case VT_R4: text = formatDouble(src->fltVal, 7); break;
    case VT_R8: text = formatDouble(src->dblVal, 15); break;
    case VT_DATE: text = formatDate(src->date); break;
    case VT_BSTR: {
        // Duplicated before dest is cleared, so when dest is src the old string is freed only
        // after it has been copied.
        BSTR copy = SysAllocStringLen(src->bstrVal, SysStringLen(src->bstrVal));
        if (!copy) return E_OUTOFMEMORY;
        VariantClear(dest);
        dest->vt = VT_BSTR;
        dest->bstrVal = copy;
        return S_OK;
    }
    default:
        // When dest is src, clearing it would lose the input, so it is left untouched.
        if (dest != src) VariantClear(dest);
        return DISP_E_TYPEMISMATCH;
    }
    // On allocation failure dest is left unchanged.
    BSTR s = SysAllocStringUtf8(text);
    if (!s) return E_OUTOFMEMORY;
    VariantClear(dest);
    dest->vt = VT_BSTR;
    dest->bstrVal = s;
    return S_OK;
}
