/*
 * Converts bytes to Base58 text and back by repeated base conversion on digit arrays stored least
 * significant first. Each leading zero byte is written as one '1', and on decoding each leading
 * '1' becomes one zero byte. encodeCheck puts a version byte first and a four-byte double SHA-256
 * checksum last before encoding.
 */
#include "identity/base58.h"

#include "identity/crypto.h"

#include <vector>

namespace inkory::base58 {
namespace {
constexpr char kAlphabet[] = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";
}

std::string encode(std::string_view bytes)
{
  std::size_t zeros = 0;
  while (zeros < bytes.size() && bytes[zeros] == 0)
    ++zeros;
  // Base-58 digits, least significant first; repeated long division of the bytes.
  std::vector<unsigned char> digits;
  // One byte needs about 1.37 Base58 digits, so 138/100 per byte plus one reserves enough.
  digits.reserve(bytes.size() * 138 / 100 + 1);
  for (std::size_t i = zeros; i < bytes.size(); ++i) {
    unsigned carry = static_cast<unsigned char>(bytes[i]);
    for (auto& d : digits) {
      // Multiplies the number so far by 256 and adds the byte. For bytes 01 00 (256): 256 = 4 × 58
      // + 24, giving digits [24, 4], printed as "5R".
      carry += static_cast<unsigned>(d) << 8;
      d = static_cast<unsigned char>(carry % 58);
      carry /= 58;
    }
    while (carry) {
      digits.push_back(static_cast<unsigned char>(carry % 58));
      carry /= 58;
    }
  }
  std::string out(zeros, '1');
  for (auto it = digits.rbegin(); it != digits.rend(); ++it)
    out += kAlphabet[*it];
  return out;
}

std::optional<std::string> decode(std::string_view text)
{
  std::size_t ones = 0;
  while (ones < text.size() && text[ones] == '1')
    ++ones;
  std::vector<unsigned char> bytes;  // least significant first
  for (std::size_t i = ones; i < text.size(); ++i) {
    const char* p = nullptr;
    // A character missing from the alphabet ends the search with p null, and the whole decode
    // fails.
    for (const char* a = kAlphabet; *a; ++a)
      if (*a == text[i])
        p = a;
    if (!p)
      return std::nullopt;
    unsigned carry = static_cast<unsigned>(p - kAlphabet);
    for (auto& b : bytes) {
      // Multiplies the bytes so far by 58 and adds the digit, carrying eight bits at a time.
      carry += static_cast<unsigned>(b) * 58;
      b = static_cast<unsigned char>(carry & 0xFF);
      carry >>= 8;
    }
    while (carry) {
      bytes.push_back(static_cast<unsigned char>(carry & 0xFF));
      carry >>= 8;
    }
  }
  // Empty text decodes to an empty string.
  std::string out(ones, '\0');
  for (auto it = bytes.rbegin(); it != bytes.rend(); ++it)
    out += static_cast<char>(*it);
  return out;
}

std::string encodeCheck(unsigned char version, std::string_view payload)
{
  std::string data(1, static_cast<char>(version));
  data.append(payload);
  const std::string check = Crypto::sha256(Crypto::sha256(data));
  data.append(check, 0, 4);
  return encode(data);
}

}  // namespace inkory::base58
