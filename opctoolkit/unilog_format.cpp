// unilog's line formatting: printf conversions done one at a time, plus
// "%!e", "%!l" (status codes) and "%!T" (time stamp), and "%ls" for UTF-16.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <sys/time.h>

#include "oletypes.h"
#include "unilog.h"
#include "variant.h"

namespace unilog_detail {

// Builds the local time stamp from gettimeofday; localtime_r writes into a local struct tm rather
// than shared static storage. The milliseconds are the microseconds divided by 1000, so tv_usec
// 123456 prints as ".123".
std::string TimeStamp() {
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    struct tm tmv;
    time_t secs = tv.tv_sec;
    localtime_r(&secs, &tmv);
    char buf[40];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d", tmv.tm_year + 1900, tmv.tm_mon + 1,
                  tmv.tm_mday, tmv.tm_hour, tmv.tm_min, tmv.tm_sec, static_cast<int>(tv.tv_usec / 1000));
    return buf;
}

}  // namespace unilog_detail

namespace {

// Formats one conversion with one value. It tries a 512-byte stack buffer first. If snprintf
// reports a length n of 512 or more, it formats again into a string of n+1 bytes and then cuts the
// terminator. A negative n (an encoding error) appends nothing.
template <typename T> void Append(std::string &out, const std::string &conv_text, T value) {
    char buf[512];
    int n = std::snprintf(buf, sizeof buf, conv_text.c_str(), value);
    if (n < 0) return;
    if (static_cast<size_t>(n) < sizeof buf) {
        out.append(buf, static_cast<size_t>(n));
        return;
    }
    std::string big(static_cast<size_t>(n) + 1, '\0');
    std::snprintf(big.data(), big.size(), conv_text.c_str(), value);
    big.resize(static_cast<size_t>(n));
    out += big;
}

// Counts up to the terminating zero. A null pointer gives "(null)", the same text the narrow "%s"
// case prints.
std::u16string_view Utf16View(const OLECHAR *s) {
    if (!s) return u"(null)";
    size_t n = 0;
    while (s[n]) ++n;
    return std::u16string_view(reinterpret_cast<const char16_t *>(s), n);
}

}  // namespace

// Walks the format once. Plain characters are copied. Each conversion is rebuilt as a printf spec
// in conv_text and handed to Append with an argument read at the type its length modifier names.
// Working on a va_copy leaves the caller's args unconsumed. A null format gives an empty string.
std::string unilog_Format(const char *format, va_list args) {
    std::string out;
    if (!format) return out;
    va_list ap;
    va_copy(ap, args);
    const char *p = format;
    while (*p) {
        if (*p != '%') {
            out.push_back(*p++);
            continue;
        }
        // start marks the '%' so that a conversion cut off by the end of the format, or one unilog
        // does not know, can be copied verbatim.
        const char *start = p++;
        if (*p == '%') {
            out.push_back('%');
            ++p;
            continue;
        }
        if (*p == '!') {
            char c = p[1];
            if (c == 'e' || c == 'l') {
                // The status code is read as an int, the promoted type, and printed as eight
                // upper-case hex digits: 0x80070057 gives "[0x80070057]".
                uint32_t code = static_cast<uint32_t>(va_arg(ap, int));
                char buf[16];
                std::snprintf(buf, sizeof buf, "[0x%08X]", code);
                out += buf;
                p += 2;
                continue;
            }
            if (c == 'T') {
                out += unilog_detail::TimeStamp();
                p += 2;
                continue;
            }
            // Only the '%' is pushed here and p stays on '!'. The next passes of the loop then
            // copy '!' and the letter as plain text.
            out.push_back('%');
            continue;  // an unknown "%!x" is written as it stands
        }
        // flags, width, precision (with '*' taking int arguments)
        std::string conv_text = "%";
        while (*p && std::strchr("-+ #0'", *p)) conv_text.push_back(*p++);
        // A '*' reads an int argument and writes its decimal value into conv_text, so the final
        // snprintf takes a single value. For example, "%*d" with 5 and 42 becomes "%5d" with 42.
        auto number = [&] {
            if (*p == '*') {
                conv_text += std::to_string(va_arg(ap, int));
                ++p;
                return;
            }
            while (*p >= '0' && *p <= '9') conv_text.push_back(*p++);
        };
        number();
        if (*p == '.') {
            conv_text.push_back(*p++);
            number();
        }
        std::string length;
        while (*p && std::strchr("hlLqjzt", *p)) length.push_back(*p++);
        char conv = *p;
        // The format ended inside a conversion. Everything from its '%' is copied as it stands and
        // formatting stops.
        if (!conv) {
            out.append(start);
            break;
        }
        ++p;
        switch (conv) {
        case 'd':
        case 'i':
            // The length modifier decides how wide an argument is read. z and t are read as
            // ptrdiff_t and printed through "lld", so one spec serves both.
            if (length == "l")
                Append(out, conv_text + "ld", va_arg(ap, long));
            else if (length == "ll" || length == "q" || length == "j")
                Append(out, conv_text + "lld", va_arg(ap, long long));
            else if (length == "z" || length == "t")
                Append(out, conv_text + "lld", static_cast<long long>(va_arg(ap, ptrdiff_t)));
            else
                Append(out, conv_text + "d", va_arg(ap, int));
            break;
        case 'u':
        case 'x':
        case 'X':
        case 'o': {
            // The unsigned conversions follow the same rule. z and t are read as size_t and
            // printed through "ll".
            std::string c(1, conv);
            if (length == "l")
                Append(out, conv_text + "l" + c, va_arg(ap, unsigned long));
            else if (length == "ll" || length == "q" || length == "j")
                Append(out, conv_text + "ll" + c, va_arg(ap, unsigned long long));
            else if (length == "z" || length == "t")
                Append(out, conv_text + "ll" + c, static_cast<unsigned long long>(va_arg(ap, size_t)));
            else
                Append(out, conv_text + c, va_arg(ap, unsigned));
            break;
        }
        case 'c': Append(out, conv_text + "c", va_arg(ap, int)); break;
        case 'f':
        case 'F':
        case 'e':
        case 'E':
        case 'g':
        case 'G':
        case 'a':
        case 'A':
            // Only "L" reads a long double. Every other length reads a double, the type a float
            // argument is promoted to.
            if (length == "L")
                Append(out, conv_text + "L" + std::string(1, conv), va_arg(ap, long double));
            else
                Append(out, conv_text + std::string(1, conv), va_arg(ap, double));
            break;
        case 's':
            if (length == "l") {
                // "%ls" converts the UTF-16 text to UTF-8 and formats it with "%s". A width or
                // precision therefore counts UTF-8 bytes, not UTF-16 units.
                std::string utf8 = Utf16ToUtf8(Utf16View(va_arg(ap, const OLECHAR *)));
                Append(out, conv_text + "s", utf8.c_str());
            } else {
                const char *s = va_arg(ap, const char *);
                Append(out, conv_text + "s", s ? s : "(null)");
            }
            break;
        case 'p': Append(out, conv_text + "p", va_arg(ap, void *)); break;
        default:
            // Not a conversion unilog knows: written as it stands, no argument taken.
            out.append(start, static_cast<size_t>(p - start));
            break;
        }
    }
    // Ends the copy made by va_copy; the caller still owns and ends args.
    va_end(ap);
    return out;
}
