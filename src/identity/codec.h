#pragma once
// Text codecs and raw DEFLATE helpers shared by the identity and sharing code.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace inkory::codec {

std::string hexEncodeLower(std::string_view bytes);
std::string hexEncodeUpper(std::string_view bytes);
// Either case. An odd length or a non-hex character gives std::nullopt.
std::optional<std::string> hexDecode(std::string_view text);
// Like hexDecode, but an undecodable text gives the empty string.
std::string hexDecodeOrEmpty(std::string_view text);

// RFC 4648 "-" "_" alphabet without padding.
std::string base64urlEncode(std::string_view bytes);
// Strict: a character outside the alphabet ("=" included) or a length of 4k+1 gives
// std::nullopt.
std::optional<std::string> base64urlDecode(std::string_view text);

// Raw DEFLATE (no zlib/gzip wrapper) of data at the given zlib level.
std::string rawDeflate(std::string_view data, int level);
// Inflates one complete raw DEFLATE stream; bytes after its end are ignored. Empty,
// truncated or corrupt input, or output beyond maxOutput bytes, gives std::nullopt.
std::optional<std::string> rawInflate(std::string_view data, std::size_t maxOutput);

inline std::span<const std::uint8_t> asBytes(std::string_view s)
{
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}
inline std::string_view asText(std::span<const std::uint8_t> b)
{
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}

}  // namespace inkory::codec
