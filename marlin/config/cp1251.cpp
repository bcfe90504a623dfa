#include "cp1251.h"

#include <errno.h>
#include <iconv.h>

namespace {

// windows-1251 leaves the byte 0x98 unassigned. It is carried as U+0098 both
// ways, so that every byte of a file survives a load and a save.
constexpr char kUnassigned = '\x98';
constexpr const char *kUnassignedUtf8 = "\xC2\x98";

// One conversion descriptor for one call: iconv keeps state in it, and the
// functions are used from more than one thread.
class Iconv {
public:
    Iconv(const char *to, const char *from) : cd_(iconv_open(to, from)) {}
    ~Iconv() {
        if (ok()) iconv_close(cd_);
    }
    Iconv(const Iconv &) = delete;
    Iconv &operator=(const Iconv &) = delete;

    bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

    // Converts from in[pos] on, appending to out, until the input ends or a
    // sequence cannot be converted. Returns the position reached.
    size_t Run(const std::string &in, size_t pos, std::string &out) {
        char buf[512];
        while (pos < in.size()) {
            char *src = const_cast<char *>(in.data()) + pos;
            size_t srcLeft = in.size() - pos;
            char *dst = buf;
            size_t dstLeft = sizeof buf;
            const size_t r = iconv(cd_, &src, &srcLeft, &dst, &dstLeft);
            out.append(buf, static_cast<size_t>(dst - buf));
            pos = in.size() - srcLeft;
            if (r == static_cast<size_t>(-1) && errno != E2BIG) break;
        }
        return pos;
    }

private:
    iconv_t cd_;
};

}  // namespace

bool Utf8ToCp1251(const std::string &text, std::string &out) {
    out.clear();
    Iconv cv("CP1251", "UTF-8");
    if (!cv.ok()) return false;
    size_t pos = 0;
    while ((pos = cv.Run(text, pos, out)) < text.size()) {
        if (text.compare(pos, 2, kUnassignedUtf8) != 0) return false;
        out += kUnassigned;
        pos += 2;
    }
    return true;
}

std::string Cp1251ToUtf8(const std::string &text) {
    std::string out;
    Iconv cv("UTF-8", "CP1251");
    size_t pos = 0;
    while (pos < text.size()) {
        if (cv.ok()) pos = cv.Run(text, pos, out);
        if (pos == text.size()) break;
        // 0x98, or any byte at all should the conversion be missing from
        // the system: ASCII stays itself, the rest shows as U+FFFD.
        const char c = text[pos++];
        if (c == kUnassigned)
            out += kUnassignedUtf8;
        else if (static_cast<unsigned char>(c) < 0x80)
            out += c;
        else
            out += "\xEF\xBF\xBD";
    }
    return out;
}
