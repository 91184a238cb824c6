// ECIES over secp256k1: ECDH on the x coordinate, SHA-512 split into AES-256-CBC and
// HMAC-SHA256 keys, MAC over IV | ephemeral key | ciphertext.
#include "identity/aes.h"
#include "identity/codec.h"
#include "identity/crypto.h"
#include "identity/crypto_internal.h"
#include "identity/crypto_json.h"
#include "identity/secure_memory.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <secp256k1_ecdh.h>

#include <cstring>

namespace inkory {
namespace {

// The shared secret is x alone; the library's default would hash the compressed point.
int copyX(unsigned char* output, const unsigned char* x32, const unsigned char*, void*)
{
  std::memcpy(output, x32, 32);
  return 1;
}

bool sharedX(const ECPrivateKey& key, const secp256k1_pubkey& point, std::array<std::uint8_t, 32>& x)
{
  // The callback writes x straight into the 32-byte array; key.scalar() throws on a null key, and
  // a library failure returns false.
  return secp256k1_ecdh(detail::secpContext(), x.data(), &point, key.scalar().data(), copyX, nullptr) == 1;
}

std::array<std::uint8_t, 32> macOf(std::span<const std::uint8_t> key, std::span<const std::uint8_t> iv,
                                   std::span<const std::uint8_t> ephemeral, std::span<const std::uint8_t> cipherText)
{
  std::array<std::uint8_t, 32> tag{};
  // Each call fetches and frees its own HMAC objects, so concurrent calls share nothing.
  EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  EVP_MAC_CTX* mctx = mac ? EVP_MAC_CTX_new(mac) : nullptr;
  char digestName[] = "SHA256";
  OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string("digest", digestName, 0), OSSL_PARAM_construct_end()};
  size_t len = 0;
  // The MAC covers IV, ephemeral key encoding and ciphertext in that order; encryption and
  // decryption must feed the same order. Any failed step ends the chain, and both objects are
  // freed before the throw.
  const bool ok = mctx && EVP_MAC_init(mctx, key.data(), key.size(), params) == 1 &&
                  EVP_MAC_update(mctx, iv.data(), iv.size()) == 1 &&
                  EVP_MAC_update(mctx, ephemeral.data(), ephemeral.size()) == 1 &&
                  EVP_MAC_update(mctx, cipherText.data(), cipherText.size()) == 1 &&
                  EVP_MAC_final(mctx, tag.data(), &len, tag.size()) == 1 && len == tag.size();
  EVP_MAC_CTX_free(mctx);
  EVP_MAC_free(mac);
  if (!ok)
    throw CryptoError("HMAC failed");
  return tag;
}

// Length of a SEC 1 point encoding named by its first byte, 0 for none.
std::size_t encodedPointLength(std::uint8_t first)
{
  // 0x02 and 0x03 are compressed forms and 0x04, 0x06 and 0x07 are uncompressed or hybrid; the
  // length lets decryption parse a point at the front of a longer span.
  switch (first) {
  case 0x02:
  case 0x03:
    return 33;
  case 0x04:
  case 0x06:
  case 0x07:
    return 65;
  default:
    return 0;
  }
}

}  // namespace

void Crypto::deriveSharedKeys(std::span<const std::uint8_t> shared, std::vector<std::uint8_t>& encryptionKey,
                              std::vector<std::uint8_t>& macKey)
{
  std::array<std::uint8_t, 64> h;
  unsigned int len = 0;
  if (EVP_Digest(shared.data(), shared.size(), h.data(), &len, EVP_sha512(), nullptr) != 1)
    throw CryptoError("SHA-512 failed");
  // The 64-byte digest splits in two: bytes 0–31 become the AES-256 key and bytes 32–63 the HMAC
  // key.
  encryptionKey.assign(h.begin(), h.begin() + 32);
  macKey.assign(h.begin() + 32, h.end());
  secureWipe(h);
}

bool Crypto::encryptECIES(const ECPublicKey& publicKey, std::string_view plain, std::string& encrypted)
{
  encrypted.clear();
  if (publicKey.isNull())
    return false;
  // A fresh ephemeral key for each message makes the shared x and both derived keys differ on
  // every call, even for the same recipient.
  const ECPrivateKey ephemeral = generatePrivateKey();
  const ECPublicKey ephemeralPublic = getPublicKey(ephemeral);
  std::array<std::uint8_t, 32> x;
  // x and both derived keys are wiped whenever the function leaves, the throw included.
  WipeOnExit wipeX(x);
  if (!sharedX(ephemeral, publicKey.point().key, x))
    throw CryptoError("ECDH failed");
  std::vector<std::uint8_t> encKey, macKey;
  WipeOnExit wipeE(encKey), wipeM(macKey);
  deriveSharedKeys(x, encKey, macKey);

  // IV | ciphertext in one buffer, then the written form moves the MAC in between.
  const std::string ivAndCipher =
      aes::encryptIVFirst(std::span<const std::uint8_t, 32>(encKey.data(), 32), plain.data(), plain.size());
  const auto bytes = codec::asBytes(ivAndCipher);
  // The first 16 bytes are the IV and the rest is the ciphertext.
  const auto iv = bytes.first(16);
  const auto cipherText = bytes.subspan(16);
  const auto& epk = ephemeralPublic.compressed();
  const auto tag = macOf(macKey, iv, epk, cipherText);

  // Layout: IV, 33-byte compressed ephemeral key, 32-byte MAC, then ciphertext.
  encrypted.reserve(16 + 33 + 32 + cipherText.size());
  encrypted.append(codec::asText(iv));
  encrypted.append(codec::asText(epk));
  encrypted.append(codec::asText(tag));
  encrypted.append(codec::asText(cipherText));
  return true;
}

bool Crypto::decryptECIESBytes(const ECPrivateKey& privateKey, std::span<const std::uint8_t> iv,
                               std::span<const std::uint8_t> ephemeralPK, std::span<const std::uint8_t> mac,
                               std::span<const std::uint8_t> cipherText, std::string& plain)
{
  plain.clear();
  if (privateKey.isNull() || ephemeralPK.empty())
    return false;
  const std::size_t pointLen = encodedPointLength(ephemeralPK[0]);
  // Only the first pointLen bytes are parsed as the point, while the MAC below covers the whole
  // span, so any extra bytes must match what the sender MACed.
  if (pointLen == 0 || ephemeralPK.size() < pointLen)
    return false;
  secp256k1_pubkey point;
  if (!secp256k1_ec_pubkey_parse(detail::secpContext(), &point, ephemeralPK.data(), pointLen))
    return false;

  std::array<std::uint8_t, 32> x;
  WipeOnExit wipeX(x);
  if (!sharedX(privateKey, point, x))
    return false;
  std::vector<std::uint8_t> encKey, macKey;
  WipeOnExit wipeE(encKey), wipeM(macKey);
  deriveSharedKeys(x, encKey, macKey);

  // The MAC is checked before decryption, so altered input is rejected without reaching the CBC
  // padding check.
  const auto expected = macOf(macKey, iv, ephemeralPK, cipherText);
  // A MAC of the wrong length is refused before the constant-time comparison.
  if (mac.size() != expected.size() || CRYPTO_memcmp(mac.data(), expected.data(), expected.size()) != 0)
    return false;
  auto decrypted = aes::cbcDecrypt(encKey, iv, cipherText);
  if (!decrypted)
    return false;
  plain = std::move(*decrypted);
  return true;
}

bool Crypto::decryptECIES(const ECPrivateKey& privateKey, std::string_view iv, std::string_view ephemeralPK,
                          std::string_view mac, std::string_view cipherText, std::string& plain)
{
  return decryptECIESBytes(privateKey, codec::asBytes(iv), codec::asBytes(ephemeralPK), codec::asBytes(mac),
                           codec::asBytes(cipherText), plain);
}

bool Crypto::decryptECIESFromHex(const ECPrivateKey& privateKey, std::string_view text, std::string& plain)
{
  plain.clear();
  // Text that is not valid hex becomes "", which is not a JSON object, so fields is std::nullopt
  // and the call returns false.
  const auto fields =
      detail::firstStringMembers(codec::hexDecodeOrEmpty(text), {"iv", "ephemeralPK", "mac", "cipherText"});
  if (!fields)
    return false;
  // A missing member or bad hex turns into empty bytes: an empty ephemeralPK returns false at
  // once, and an empty MAC fails the length check.
  return decryptECIES(privateKey, codec::hexDecodeOrEmpty((*fields)[0]), codec::hexDecodeOrEmpty((*fields)[1]),
                      codec::hexDecodeOrEmpty((*fields)[2]), codec::hexDecodeOrEmpty((*fields)[3]), plain);
}

}  // namespace inkory
