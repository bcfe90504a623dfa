// The messages between the toolkit layer and its endpoint process, over one
// stream socket (the child's descriptor 3). Each message is a frame: a
// 32-bit little-endian length of what follows, a one-byte type, the
// payload. Numbers are little-endian; texts are UTF-8. The types' numbers
// and the VARIANT-to-DataType table come from endpoint/link_protocol.json
// (link_protocol.h, made by the build), which the endpoint reads too.
//
// To the endpoint:
//   SETTINGS        JSON text: the settings file as read when the process was
//                   started (EndpointSettingsJson), written by the spawner before
//                   anything else; the endpoint takes every setting from it
//   CONFIG          JSON text: identity (class identifier, names, version) and
//                   how tag names branch into folders
//   DEFINE          u32 n, then n x { u32 tag id, u16 VARIANT type, u16 DataType id,
//                   u8 access rights, u8 0, u16 name length, name }
//   VALUES          u32 n, then n x { u32 tag id, u32 status code, u64 FILETIME, value }
//   SESSION_REJECT  u32 session id
//   WRITE_RESULT    u32 request id, u32 status code
//   PING            u32 token
//   SHUTDOWN        nothing
// From the endpoint:
//   READY           JSON text: {"endpoints":[url, ...]}, the URLs it listens at
//   LOG             u8 level, text
//   SESSION_OPEN    u32 session id, user name (empty for anonymous)
//   SESSION_CLOSE   u32 session id
//   WRITE           u32 request id, u32 session id (of SESSION_OPEN), u32 tag id, value
//   PONG            u32 token
//   FATAL           text: the endpoint could not start (settings refused, PKI
//                   folder unusable, ...) and ends at once
//
// A value is u16 VARIANT type, u16 0, then for VT_BSTR a u32 length and the
// UTF-8 text, for every other type the VARIANT's 8 value bytes. VT_EMPTY
// stands for a null value.
#ifndef MARLIN_OPCTOOLKIT_ENDPOINT_PROTOCOL_H
#define MARLIN_OPCTOOLKIT_ENDPOINT_PROTOCOL_H

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "link_protocol.h"
#include "oletypes.h"

namespace opctoolkit::proto {

// Frames larger than this are a protocol fault.
inline constexpr uint32_t kMaxFrame = 64u << 20;

class Out {
public:
    void U8(uint8_t v) { bytes_.push_back(static_cast<char>(v)); }
    void U16(uint16_t v) { Raw(&v, 2); }
    void U32(uint32_t v) { Raw(&v, 4); }
    void U64(uint64_t v) { Raw(&v, 8); }
    void Raw(const void *p, size_t n) { bytes_.append(static_cast<const char *>(p), n); }
    void Text(std::string_view s) { bytes_.append(s.data(), s.size()); }
    // A VARIANT as the protocol carries it; a null value when asNull.
    void Value(const VARIANT &v, bool asNull);
    const std::string &Bytes() const { return bytes_; }
    size_t Size() const { return bytes_.size(); }

private:
    std::string bytes_;
};

class In {
public:
    In(const char *p, size_t n) : p_(p), end_(p + n) {}
    bool U8(uint8_t *v) { return Raw(v, 1); }
    bool U16(uint16_t *v) { return Raw(v, 2); }
    bool U32(uint32_t *v) { return Raw(v, 4); }
    bool Raw(void *dst, size_t n);
    std::string Rest();
    // A value into *v (VariantInit'ed by the caller); strings become BSTRs.
    bool Value(VARIANT *v);

private:
    const char *p_;
    const char *end_;
};

// A whole frame: length, type, payload. [any]
std::string Frame(MessageType type, std::string_view payload);

// Writes all of bytes to the socket; false when the peer is gone. [any]
bool SendAll(int fd, std::string_view bytes);

// The compact JSON text of a message. Texts that are not valid UTF-8 have
// their bad bytes replaced (U+FFFD), much as the endpoint's own decoding would.
// Nothing throws: out of memory gives an empty text. [any]
std::string JsonText(const nlohmann::ordered_json &value);

// The URLs of a READY message, blank separated, into *urls; false (and
// *urls untouched) when the text is not the JSON object
// {"endpoints":[url, ...]}. Nothing throws. [any]
bool ReadyUrls(std::string_view text, std::string *urls);

}  // namespace opctoolkit::proto

#endif
