#pragma once
// The layout that every user secret box shares (Linux and Windows), so that a blob always
// names the store that sealed it:
//   "IkSb" | format 1 | store byte | store-specific body
// AES-GCM stores: body = 12-byte nonce | ciphertext | 16-byte tag, with the six header
// bytes as additional data. DPAPI: body = the CryptProtectData blob.
// Header-only and free of Qt and OpenSSL so that the Windows files compile with mingw.

#include "platform/user_secret_box.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace inkory::secretbox {

inline constexpr std::string_view kMagic = "IkSb";
inline constexpr unsigned char kFormat = 1;
inline constexpr std::size_t kHeaderSize = 6;
inline constexpr std::size_t kNonceSize = 12;
inline constexpr std::size_t kTagSize = 16;
inline constexpr std::size_t kKeySize = 32;

inline unsigned char storeByte(SecretStore store)
{
  switch (store) {
  case SecretStore::secretService:
    return 1;
  case SecretStore::basicFile:
    return 2;
  case SecretStore::dpapi:
    return 3;
  }
  return 0;
}

inline std::string header(SecretStore store)
{
  std::string h(kMagic);
  h.push_back(char(kFormat));
  h.push_back(char(storeByte(store)));
  return h;
}

// The store a blob names, when its header is ours and its body is long enough for that
// store; nothing otherwise.
inline std::optional<SecretStore> storeOf(std::string_view sealed)
{
  if (sealed.size() < kHeaderSize || sealed.substr(0, kMagic.size()) != kMagic ||
      static_cast<unsigned char>(sealed[4]) != kFormat)
    return std::nullopt;
  const std::size_t body = sealed.size() - kHeaderSize;
  switch (static_cast<unsigned char>(sealed[5])) {
  case 1:
    if (body >= kNonceSize + kTagSize)
      return SecretStore::secretService;
    return std::nullopt;
  case 2:
    if (body >= kNonceSize + kTagSize)
      return SecretStore::basicFile;
    return std::nullopt;
  case 3:
    if (body > 0)
      return SecretStore::dpapi;
    return std::nullopt;
  default:
    return std::nullopt;
  }
}

}  // namespace inkory::secretbox
