// Encoding and decoding of the endpoint messages' parts.
#include "endpoint_protocol.h"

#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>
#include <sys/socket.h>

#include "variant.h"

namespace opctoolkit::proto {

// The null form takes 12 bytes (VT_EMPTY, the pad, 8 zero bytes), the same size as any non-string
// value, so In::Value reads it like one.
void Out::Value(const VARIANT &v, bool asNull) {
    if (asNull) {
        U16(VT_EMPTY);
        U16(0);
        U64(0);
        return;
    }
    U16(v.vt);
    U16(0);
    if (v.vt == VT_BSTR) {
        // The length prefix counts UTF-8 bytes, not the BSTR's UTF-16 units: "é" goes out as
        // length 2.
        std::string utf8 = BstrToUtf8(v.bstrVal);
        U32(static_cast<uint32_t>(utf8.size()));
        Text(utf8);
    } else {
        // All 8 value bytes go out whatever the type's size.
        Raw(v.bytes, 8);
    }
}

bool In::Raw(void *dst, size_t n) {
    // Checked as the length left, so a large n cannot move past end_. On failure p_ stays where it
    // was.
    if (static_cast<size_t>(end_ - p_) < n) return false;
    std::memcpy(dst, p_, n);
    p_ += n;
    return true;
}

std::string In::Rest() {
    std::string s(p_, end_);
    p_ = end_;
    return s;
}

bool In::Value(VARIANT *v) {
    uint16_t vt = 0, pad = 0;
    if (!U16(&vt) || !U16(&pad)) return false;
    // Cleared before anything is read, so a failure below leaves v cleared rather than holding its
    // old value.
    VariantClear(v);
    if (vt == VT_BSTR) {
        uint32_t len = 0;
        // The length is checked against the bytes left before allocating. p_ moves only once the
        // BSTR exists.
        if (!U32(&len) || static_cast<size_t>(end_ - p_) < len) return false;
        BSTR s = SysAllocStringUtf8(std::string_view(p_, len));
        if (!s) return false;
        p_ += len;
        v->vt = VT_BSTR;
        v->bstrVal = s;
        return true;
    }
    uint8_t bytes[8];
    if (!Raw(bytes, 8)) return false;
    v->vt = vt;
    std::memcpy(v->bytes, bytes, 8);
    return true;
}

std::string Frame(MessageType type, std::string_view payload) {
    std::string f;
    // The length counts the type byte too: a 5-byte payload gives 6, and a 10-byte frame.
    uint32_t len = static_cast<uint32_t>(payload.size() + 1);
    f.append(reinterpret_cast<const char *>(&len), 4);
    f.push_back(static_cast<char>(type));
    f.append(payload.data(), payload.size());
    return f;
}

bool SendAll(int fd, std::string_view bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        // MSG_NOSIGNAL makes a closed peer fail the call with an error instead of raising SIGPIPE.
        // EINTR is retried, and any other failure, or a zero return, gives false, possibly after
        // part of the bytes went out.
        ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

std::string JsonText(const nlohmann::ordered_json &value) {
    try {
        return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    } catch (const std::exception &) {
        // Only running out of memory is left; an empty text is refused by
        // the endpoint as a bad message.
        return std::string();
    }
}

bool ReadyUrls(std::string_view text, std::string *urls) {
    // Parsed without exceptions: a text that is not JSON, or not valid
    // UTF-8, comes back discarded.
    const nlohmann::json ready = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (!ready.is_object()) return false;
    auto it = ready.find("endpoints");
    if (it == ready.end() || !it->is_array()) return false;
    // joined is moved into *urls only after every entry passed, so a failure leaves *urls
    // untouched. An empty array gives true and an empty text.
    std::string joined;
    for (const nlohmann::json &url : *it) {
        if (!url.is_string()) return false;
        if (!joined.empty()) joined += ' ';
        joined += url.get_ref<const std::string &>();
    }
    *urls = std::move(joined);
    return true;
}

}  // namespace opctoolkit::proto
