#pragma once
// Keys, addresses, random texts, ES256K tokens, ECIES and AES: the identity toolbox.
// Every routine is stateless and safe to call from any thread at the same time.
// Byte strings travel as std::string (arbitrary bytes), texts as UTF-8 std::string.

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace inkory {

// Raised for unreadable key texts and impossible key values.
class CryptoError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// A secp256k1 private scalar d with 1 <= d < n. Immutable and cheap to copy: copies
// share one wiped-on-release buffer, so a key can be handed between threads freely.
class ECPrivateKey {
public:
  ECPrivateKey() = default;  // the null key; every routine rejects it
  // Throws CryptoError unless 1 <= d < n (big-endian, 32 bytes).
  static ECPrivateKey fromScalar(std::span<const std::uint8_t, 32> scalar);

  bool isNull() const { return !d_; }
  explicit operator bool() const { return !isNull(); }
  // The scalar as 32 big-endian bytes. Throws CryptoError on the null key.
  const std::array<std::uint8_t, 32>& scalar() const;

  friend bool operator==(const ECPrivateKey& a, const ECPrivateKey& b);

private:
  struct Scalar;
  std::shared_ptr<const Scalar> d_;
};

// A secp256k1 public point Q (never the point at infinity). Immutable, shareable.
class ECPublicKey {
public:
  ECPublicKey() = default;  // the null key
  // Any SEC 1 encoding (compressed, uncompressed, hybrid). Throws CryptoError.
  static ECPublicKey fromEncoded(std::span<const std::uint8_t> encoded);

  bool isNull() const { return !q_; }
  explicit operator bool() const { return !isNull(); }
  // SEC 1 encodings of Q. Throw CryptoError on the null key.
  const std::array<std::uint8_t, 33>& compressed() const;
  std::array<std::uint8_t, 65> uncompressed() const;

  friend bool operator==(const ECPublicKey& a, const ECPublicKey& b);

  struct Point;  // library representation, used by the implementation only
  const Point& point() const;

private:
  std::shared_ptr<const Point> q_;
};

class Crypto {
public:
  Crypto() = delete;

  // ---- keys, addresses and random text ----
  static void generateKeyPair(ECPrivateKey& privateKey, ECPublicKey& publicKey);
  static ECPrivateKey generatePrivateKey();
  static ECPublicKey getPublicKey(const ECPrivateKey& privateKey);

  // Lower-case hex of d in its shortest two's-complement form: 66 characters starting
  // "00" when the top bit is set, otherwise 64 or fewer; never padded.
  static std::string privateKeyToHex(const ECPrivateKey& privateKey);
  // Any length, either case, leading zeros ignored. Throws CryptoError on an empty or
  // non-hex text and on a value of 0 or >= n.
  static ECPrivateKey privateKeyFromHex(std::string_view text);

  // 66 lower-case hex characters of the compressed point.
  static std::string publicKeyToHex(const ECPublicKey& publicKey);
  // Compressed, uncompressed or hybrid SEC 1 encoding as hex. Throws CryptoError.
  static ECPublicKey publicKeyFromHex(std::string_view text);

  // Bitcoin pay-to-public-key-hash address (version 0) of the compressed point.
  static std::string getAddress(const ECPublicKey& publicKey);

  // Count characters of "a-z A-Z 0-9", uniformly drawn; Count <= 0 gives "".
  static std::string randomString(int count);
  // byteCount random bytes as 2*byteCount upper-case hex characters.
  static std::string fillRandomHex(int byteCount);
  // byteCount bytes from the system's secure random source.
  static std::string randomBytes(int byteCount);

  static std::string sha256(std::string_view data);  // 32 bytes

  // ---- ES256K signatures and JWT ----
  // 64 bytes r||s, RFC 6979 deterministic; s is left as computed (not made low).
  static std::string sign(std::string_view data, const ECPrivateKey& privateKey);
  // Accepts s and n - s alike; any malformed input gives false.
  static bool verify(std::string_view data, std::string_view signature, const ECPublicKey& publicKey);

  // header.payload.signature with the fixed {"alg":"ES256K","typ":"JWT"} header.
  static std::string createJWT(std::string_view payload, const ECPrivateKey& privateKey);
  // Checks and splits a token without verifying it. With inflate the payload segment
  // is raw DEFLATE and signingInput is rebuilt from the inflated payload.
  static bool parseJWT(std::string_view token, std::string& signingInput, std::string& payload, std::string& signature,
                       bool inflate);
  // Largest inflated payload parseJWT accepts.
  static constexpr std::size_t kMaxInflatedPayload = 1 << 20;

  // ---- ECIES and AES ----
  // SHA-512 of the shared x coordinate: first half AES key, second half HMAC key.
  static void deriveSharedKeys(std::span<const std::uint8_t> shared, std::vector<std::uint8_t>& encryptionKey,
                               std::vector<std::uint8_t>& macKey);

  // IV(16) | ephemeral key(33) | MAC(32) | ciphertext. Returns false only for a null key.
  static bool encryptECIES(const ECPublicKey& publicKey, std::string_view plain, std::string& encrypted);
  // Every failure (bad point, MAC mismatch, bad IV, bad length or padding) gives false
  // with plain empty.
  static bool decryptECIESBytes(const ECPrivateKey& privateKey, std::span<const std::uint8_t> iv,
                                std::span<const std::uint8_t> ephemeralPK, std::span<const std::uint8_t> mac,
                                std::span<const std::uint8_t> cipherText, std::string& plain);
  static bool decryptECIES(const ECPrivateKey& privateKey, std::string_view iv, std::string_view ephemeralPK,
                           std::string_view mac, std::string_view cipherText, std::string& plain);
  // Hex of a JSON object with "iv", "ephemeralPK", "mac", "cipherText" (hex values,
  // key names in any case, first occurrence counts).
  static bool decryptECIESFromHex(const ECPrivateKey& privateKey, std::string_view text, std::string& plain);

  // Random IV, then AES-256-CBC/PKCS#7 of len bytes read in place; the key is the first
  // 64 hex digits of hexKey. False (and encrypted empty) for a bad key or negative len.
  static bool encryptAES(std::string_view hexKey, const void* data, std::int32_t len, std::string& encrypted);
  // Key = PBKDF2-HMAC-SHA256(password, salt, rounds); output IV first, then ciphertext.
  static std::string encryptAESWithPassword(std::string_view password, std::string_view salt, int rounds,
                                            std::string_view data);
};

}  // namespace inkory
