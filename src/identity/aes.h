#pragma once
// AES-256-CBC with PKCS#7 padding and PBKDF2-HMAC-SHA256 keys.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace inkory::aes {

using Key = std::array<std::uint8_t, 32>;

// Encrypts `len` bytes at `buf` in place; len must be a multiple of 16 (padding
// already appended). Throws CryptoError on a library failure.
void cbcEncryptInPlace(std::span<const std::uint8_t, 32> key, std::span<const std::uint8_t, 16> iv, std::uint8_t* buf,
                       std::size_t len);

// PKCS#7 padded AES-256-CBC decryption. A key that is not 32 bytes, an IV that is not 16
// bytes, a ciphertext that is empty or not whole blocks, or bad padding: std::nullopt.
std::optional<std::string> cbcDecrypt(std::span<const std::uint8_t> key, std::span<const std::uint8_t> iv,
                                      std::span<const std::uint8_t> cipherText);

// Decrypts the "IV first" form made by Crypto::encryptAES and encryptAESWithPassword.
std::optional<std::string> decryptIVFirst(std::span<const std::uint8_t, 32> key, std::string_view data);

// The first 64 characters of text as 32 key bytes; std::nullopt when shorter or not hex.
std::optional<Key> keyFromHex(std::string_view text);

// One 32-byte block of PBKDF2-HMAC-SHA256. Throws CryptoError for rounds < 1.
Key pbkdf2Sha256(std::string_view password, std::string_view salt, int rounds);

// Random IV, then the padded ciphertext of len bytes at data: one allocation of the
// final size, the input copied once and encrypted in place.
std::string encryptIVFirst(std::span<const std::uint8_t, 32> key, const void* data, std::size_t len);

}  // namespace inkory::aes
