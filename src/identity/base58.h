#pragma once
// Bitcoin Base58 and Base58Check.

#include <optional>
#include <string>
#include <string_view>

namespace inkory::base58 {

std::string encode(std::string_view bytes);
// A character outside the alphabet gives std::nullopt.
std::optional<std::string> decode(std::string_view text);
// version byte + payload + first four bytes of double SHA-256.
std::string encodeCheck(unsigned char version, std::string_view payload);

}  // namespace inkory::base58
