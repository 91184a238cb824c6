/*
 * Encrypts and decrypts AES-256-CBC with OpenSSL, doing PKCS#7 padding itself with the library's
 * padding turned off. encryptIVFirst lays out a random 16-byte IV followed by the ciphertext and
 * encrypts in place through cbcEncryptInPlace. decryptIVFirst splits that same layout and hands it
 * to cbcDecrypt, which checks and strips the padding. Keys come from 64 hex characters or from
 * PBKDF2-HMAC-SHA256. Crypto's two encrypt methods wrap these and wipe the key.
 */
#include "identity/aes.h"

#include "identity/codec.h"
#include "identity/crypto.h"
#include "identity/crypto_internal.h"
#include "identity/secure_memory.h"

#include <openssl/evp.h>

#include <cstring>
#include <memory>

namespace inkory::aes {
namespace {

// Lets CipherCtx free the context on every exit, including the thrown errors.
struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

constexpr std::size_t kBlock = 16;

}  // namespace

void cbcEncryptInPlace(std::span<const std::uint8_t, 32> key, std::span<const std::uint8_t, 16> iv, std::uint8_t* buf,
                       std::size_t len)
{
  // Whole blocks are required because padding is off, and the length must fit the int that
  // EVP_EncryptUpdate takes. A length of 0 passes and encrypts nothing.
  if (len % kBlock != 0 || len > static_cast<std::size_t>(INT32_MAX))
    throw CryptoError("bad AES input length");
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  int outLen = 0;
  int finalLen = 0;
  // Input and output are the same pointer, so the buffer is encrypted in place. With padding off
  // and whole blocks, the final call adds no bytes.
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, key.data(), iv.data()) != 1 ||
      EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1 ||
      EVP_EncryptUpdate(ctx.get(), buf, &outLen, buf, static_cast<int>(len)) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), buf + outLen, &finalLen) != 1)
    throw CryptoError("AES encryption failed");
}

std::optional<std::string> cbcDecrypt(std::span<const std::uint8_t> key, std::span<const std::uint8_t> iv,
                                      std::span<const std::uint8_t> cipherText)
{
  // Checked here so that OpenSSL never reads past a short IV or key.
  if (key.size() != 32 || iv.size() != kBlock || cipherText.empty() || cipherText.size() % kBlock != 0 ||
      cipherText.size() > static_cast<std::size_t>(INT32_MAX))
    return std::nullopt;
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  // Sized to the ciphertext, since unpadded decryption writes at most that many bytes. No final
  // call is made, because the padding is checked below.
  std::string out(cipherText.size(), '\0');
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  int outLen = 0;
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, key.data(), iv.data()) != 1 ||
      EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1 ||
      EVP_DecryptUpdate(ctx.get(), o, &outLen, cipherText.data(), static_cast<int>(cipherText.size())) != 1) {
    secureWipe(out);  // whatever was decrypted before the failure
    return std::nullopt;
  }
  // PKCS#7: 1 to 16 bytes, each holding the count. Checked over the whole last block
  // without an early exit.
  const unsigned pad = static_cast<unsigned char>(out.back());
  // Pad 0 or above 16 is refused outright; pad 3 needs each of the last three bytes to equal 3.
  // inPad masks the other positions, so all 16 bytes are read whatever the pad is.
  unsigned bad = (pad == 0) | (pad > kBlock);
  for (std::size_t i = 0; i < kBlock; ++i) {
    const unsigned inPad = i < pad;
    bad |= inPad & (static_cast<unsigned char>(out[out.size() - 1 - i]) != pad);
  }
  if (bad) {
    secureWipe(out);
    return std::nullopt;
  }
  // A last block of sixteen 16s removes a whole block, and may leave an empty string.
  out.resize(out.size() - pad);
  return out;
}

std::optional<std::string> decryptIVFirst(std::span<const std::uint8_t, 32> key, std::string_view data)
{
  // Exactly 16 bytes passes an empty ciphertext on, which cbcDecrypt then refuses.
  if (data.size() < kBlock)
    return std::nullopt;
  return cbcDecrypt(key, codec::asBytes(data.substr(0, kBlock)), codec::asBytes(data.substr(kBlock)));
}

std::optional<Key> keyFromHex(std::string_view text)
{
  // Only the first 64 characters are decoded; anything after them is ignored.
  if (text.size() < 64)
    return std::nullopt;
  auto bytes = codec::hexDecode(text.substr(0, 64));
  if (!bytes)
    return std::nullopt;
  Key key;
  std::memcpy(key.data(), bytes->data(), key.size());
  secureWipe(*bytes);
  return key;
}

Key pbkdf2Sha256(std::string_view password, std::string_view salt, int rounds)
{
  if (rounds < 1)
    throw CryptoError("PBKDF2 needs at least one round");
  Key key;
  if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                        reinterpret_cast<const unsigned char*>(salt.data()), static_cast<int>(salt.size()), rounds,
                        EVP_sha256(), static_cast<int>(key.size()), key.data()) != 1)
    throw CryptoError("PBKDF2 failed");
  return key;
}

std::string encryptIVFirst(std::span<const std::uint8_t, 32> key, const void* data, std::size_t len)
{
  // Pad is always 1 to 16: len 20 gives 12, and len 32 gives a whole extra block of 16, so
  // decryption always finds a pad byte.
  const std::size_t pad = kBlock - len % kBlock;
  // Len 20 makes 16 + 20 + 12 = 48 bytes.
  std::string out(kBlock + len + pad, '\0');
  auto* o = reinterpret_cast<std::uint8_t*>(out.data());
  detail::secureRandom(o, kBlock);
  if (len)
    std::memcpy(o + kBlock, data, len);
  std::memset(o + kBlock + len, static_cast<int>(pad), pad);
  // The first 16 bytes just filled with random data serve as the IV for the blocks that follow
  // them.
  cbcEncryptInPlace(key, std::span<const std::uint8_t, 16>(o, kBlock), o + kBlock, len + pad);
  return out;
}

}  // namespace inkory::aes

namespace inkory {

bool Crypto::encryptAES(std::string_view hexKey, const void* data, std::int32_t len, std::string& encrypted)
{
  encrypted.clear();
  auto key = aes::keyFromHex(hexKey);
  // The key is parsed first. A negative length, or a null pointer with a positive length, returns
  // false with encrypted left empty.
  if (!key || len < 0 || (len > 0 && !data))
    return false;
  WipeOnExit wipe(*key);
  encrypted = aes::encryptIVFirst(*key, data, static_cast<std::size_t>(len));
  return true;
}

std::string Crypto::encryptAESWithPassword(std::string_view password, std::string_view salt, int rounds,
                                           std::string_view data)
{
  // Rounds below 1 throw CryptoError from here, so this method throws rather than returning a
  // value.
  auto key = aes::pbkdf2Sha256(password, salt, rounds);
  WipeOnExit wipe(key);
  return aes::encryptIVFirst(key, data.data(), data.size());
}

}  // namespace inkory
