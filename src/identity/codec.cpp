/*
 * Converts bytes to and from hex and unpadded base64url, and compresses or expands raw deflate
 * streams with zlib. The encoders never fail. The decoders return std::nullopt for a character
 * outside their alphabet or an impossible length. rawInflate caps its output size and treats a
 * stream that stops before its end as a failure.
 */
#include "identity/codec.h"

#include <zlib.h>

#include <array>
#include <stdexcept>

namespace inkory::codec {
namespace {

std::string hexEncode(std::string_view bytes, const char* digits)
{
  std::string out(bytes.size() * 2, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    // High nibble first: byte 0xAB becomes "ab" or "AB".
    out[2 * i] = digits[b >> 4];
    out[2 * i + 1] = digits[b & 15];
  }
  return out;
}

int hexValue(char c)
{
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

constexpr char kBase64url[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

int base64urlValue(char c)
{
  if (c >= 'A' && c <= 'Z')
    return c - 'A';
  if (c >= 'a' && c <= 'z')
    return c - 'a' + 26;
  if (c >= '0' && c <= '9')
    return c - '0' + 52;
  if (c == '-')
    return 62;
  if (c == '_')
    return 63;
  return -1;
}

}  // namespace

std::string hexEncodeLower(std::string_view bytes)
{
  return hexEncode(bytes, "0123456789abcdef");
}
std::string hexEncodeUpper(std::string_view bytes)
{
  return hexEncode(bytes, "0123456789ABCDEF");
}

std::optional<std::string> hexDecode(std::string_view text)
{
  // An odd length cannot pair up into bytes; letters of either case are accepted.
  if (text.size() % 2 != 0)
    return std::nullopt;
  std::string out(text.size() / 2, '\0');
  for (std::size_t i = 0; i < out.size(); ++i) {
    const int hi = hexValue(text[2 * i]);
    const int lo = hexValue(text[2 * i + 1]);
    if (hi < 0 || lo < 0)
      return std::nullopt;
    out[i] = static_cast<char>((hi << 4) | lo);
  }
  return out;
}

std::string hexDecodeOrEmpty(std::string_view text)
{
  // A failed decode reads as empty, so it cannot be told apart from empty input.
  return hexDecode(text).value_or(std::string());
}

std::string base64urlEncode(std::string_view bytes)
{
  std::string out;
  // (n × 4 + 2) / 3 is the unpadded length: 1 byte gives 2 characters, 2 give 3, 3 give 4.
  out.reserve((bytes.size() * 4 + 2) / 3);
  std::size_t i = 0;
  const auto at = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t v = (at(i) << 16) | (at(i + 1) << 8) | at(i + 2);
    out += kBase64url[(v >> 18) & 63];
    out += kBase64url[(v >> 12) & 63];
    out += kBase64url[(v >> 6) & 63];
    out += kBase64url[v & 63];
  }
  const std::size_t rest = bytes.size() - i;
  // Leftover bytes give 2 or 3 characters and no '=' padding; the single byte 0xFF gives "_w".
  if (rest == 1) {
    const std::uint32_t v = at(i) << 16;
    out += kBase64url[(v >> 18) & 63];
    out += kBase64url[(v >> 12) & 63];
  } else if (rest == 2) {
    const std::uint32_t v = (at(i) << 16) | (at(i + 1) << 8);
    out += kBase64url[(v >> 18) & 63];
    out += kBase64url[(v >> 12) & 63];
    out += kBase64url[(v >> 6) & 63];
  }
  return out;
}

std::optional<std::string> base64urlDecode(std::string_view text)
{
  // One leftover character holds only 6 bits, less than a byte, so such lengths are refused. An
  // '=' fails as an unknown character.
  if (text.size() % 4 == 1)
    return std::nullopt;
  std::string out;
  out.reserve(text.size() * 3 / 4);
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    const int v = base64urlValue(c);
    if (v < 0)
      return std::nullopt;
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    // A byte is emitted whenever eight bits are held; the leftover low bits at the end are
    // dropped.
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  return out;
}

std::string rawDeflate(std::string_view data, int level)
{
  z_stream zs{};
  // Window bits of -15 select raw deflate with no zlib header or checksum; a failed init is
  // reported as bad_alloc.
  if (deflateInit2(&zs, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::bad_alloc();
  // deflateBound leaves enough room for one Z_FINISH call to finish, so the string is then cut to
  // total_out.
  std::string out(deflateBound(&zs, static_cast<uLong>(data.size())), '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  // The stream is released before the check, so the throw below leaks no zlib state.
  deflateEnd(&zs);
  if (rc != Z_STREAM_END)
    throw std::runtime_error("deflate failed");
  return out;
}

std::optional<std::string> rawInflate(std::string_view data, std::size_t maxOutput)
{
  // Empty input is refused before zlib is set up.
  if (data.empty())
    return std::nullopt;
  z_stream zs{};
  if (inflateInit2(&zs, -15) != Z_OK)
    return std::nullopt;
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  std::string out;
  std::array<char, 16384> chunk;
  int rc = Z_OK;
  while (rc == Z_OK) {
    zs.next_out = reinterpret_cast<Bytef*>(chunk.data());
    zs.avail_out = static_cast<uInt>(chunk.size());
    rc = inflate(&zs, Z_NO_FLUSH);
    const std::size_t produced = chunk.size() - zs.avail_out;
    // Checked before appending, so the output never exceeds maxOutput. Going over is recorded as
    // Z_MEM_ERROR and ends in std::nullopt.
    if (out.size() + produced > maxOutput) {
      rc = Z_MEM_ERROR;
      break;
    }
    out.append(chunk.data(), produced);
    // Input exhausted without the end of the stream: the data was cut short.
    if (rc == Z_OK && zs.avail_in == 0 && zs.avail_out != 0)
      rc = Z_BUF_ERROR;
  }
  inflateEnd(&zs);
  // Any code but the stream's end, whether an error, too much output or cut-short data, gives
  // std::nullopt.
  if (rc != Z_STREAM_END)
    return std::nullopt;
  return out;
}

}  // namespace inkory::codec
