// Key objects, key texts, the Bitcoin address and random texts.
#include "identity/base58.h"
#include "identity/codec.h"
#include "identity/crypto.h"
#include "identity/crypto_internal.h"
#include "identity/secure_memory.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cctype>
#include <cstring>

namespace inkory {

// Every ECPrivateKey copy shares one Scalar through shared_ptr, so the bytes are wiped once, when
// the last copy releases it.
struct ECPrivateKey::Scalar {
  std::array<std::uint8_t, 32> bytes;
  ~Scalar() { secureWipe(bytes); }
};

namespace detail {

const std::array<std::uint8_t, 32> kCurveOrder = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                  0xFF, 0xFF, 0xFF, 0xFF, 0xFE, 0xBA, 0xAE, 0xDC, 0xE6, 0xAF, 0x48,
                                                  0xA0, 0x3B, 0xBF, 0xD2, 0x5E, 0x8C, 0xD0, 0x36, 0x41, 0x41};

const secp256k1_context* secpContext()
{
  // A function-local static is initialised once even when several threads make the first call
  // together; every later call returns the same context.
  static const secp256k1_context* const ctx = [] {
    secp256k1_context* c = secp256k1_context_create(SECP256K1_CONTEXT_NONE);
    std::array<unsigned char, 32> seed;
    secureRandom(seed.data(), seed.size());
    // Blinding makes the timing of signing and key generation independent of the key.
    if (!secp256k1_context_randomize(c, seed.data()))
      throw CryptoError("cannot randomise context");
    secureWipe(seed);
    return c;
  }();
  return ctx;
}

std::array<std::uint8_t, 32> negateModOrder(std::span<const std::uint8_t, 32> s)
{
  std::array<std::uint8_t, 32> out{};
  int borrow = 0;
  // Subtracts from the last, least significant byte upward with a borrow: where a byte of n is
  // 0x41 and s has 0x42 and no borrow, v is -1, the output byte becomes 0xFF and a borrow of 1
  // moves to the next byte.
  for (int i = 31; i >= 0; --i) {
    int v = static_cast<int>(kCurveOrder[i]) - s[i] - borrow;
    borrow = v < 0;
    out[i] = static_cast<std::uint8_t>(v + (borrow ? 256 : 0));
  }
  return out;
}

void secureRandom(void* out, std::size_t n)
{
  // A zero-length request needs no call to RAND_bytes.
  if (n == 0)
    return;
  if (RAND_bytes(static_cast<unsigned char*>(out), static_cast<int>(n)) != 1)
    throw CryptoError("secure random source failed");
}

ECPublicKey publicKeyFromPoint(const secp256k1_pubkey& key)
{
  std::array<std::uint8_t, 33> encoded;
  size_t len = encoded.size();
  // Serialising and re-parsing through fromEncoded builds the key the same way as any other, with
  // its cached compressed form.
  secp256k1_ec_pubkey_serialize(secpContext(), encoded.data(), &len, &key, SECP256K1_EC_COMPRESSED);
  return ECPublicKey::fromEncoded(encoded);
}

}  // namespace detail

namespace {

std::string digest(const EVP_MD* md, std::string_view data)
{
  // EVP_MAX_MD_SIZE fits any digest; len reports the real size, 32 bytes for SHA-256 and 20 for
  // RIPEMD-160.
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(data.data(), data.size(), out, &len, md, nullptr) != 1)
    throw CryptoError("digest failed");
  return std::string(reinterpret_cast<char*>(out), len);
}

// Digits of a hex number with its leading zeros removed; throws on empty/non-hex text.
std::string_view significantHexDigits(std::string_view text)
{
  if (text.empty())
    throw CryptoError("empty key text");
  if (!std::all_of(text.begin(), text.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); }))
    throw CryptoError("key text is not hexadecimal");
  // An all-zero text such as "000" gives an empty view, which privateKeyFromHex pads to the value
  // 0 and then rejects.
  const auto first = text.find_first_not_of('0');
  return first == std::string_view::npos ? std::string_view() : text.substr(first);
}

// 62 characters; the terminating NUL is never indexed because randomString takes b % 62.
constexpr char kRandomAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

}  // namespace

// ---- key objects ----

ECPrivateKey ECPrivateKey::fromScalar(std::span<const std::uint8_t, 32> scalar)
{
  // The range check runs before anything is stored, so no ECPrivateKey ever holds 0 or a value of
  // n or more.
  if (!secp256k1_ec_seckey_verify(detail::secpContext(), scalar.data()))
    throw CryptoError("private key out of range");
  auto s = std::make_shared<Scalar>();
  std::copy(scalar.begin(), scalar.end(), s->bytes.begin());
  ECPrivateKey key;
  key.d_ = std::move(s);
  return key;
}

const std::array<std::uint8_t, 32>& ECPrivateKey::scalar() const
{
  if (!d_)
    throw CryptoError("null private key");
  return d_->bytes;
}

bool operator==(const ECPrivateKey& a, const ECPrivateKey& b)
{
  // Two null keys compare equal; a null key and a real key never do.
  if (a.isNull() || b.isNull())
    return a.isNull() == b.isNull();
  // CRYPTO_memcmp takes the same time wherever the bytes differ, so comparing keys does not reveal
  // where they diverge.
  return CRYPTO_memcmp(a.d_->bytes.data(), b.d_->bytes.data(), 32) == 0;
}

ECPublicKey ECPublicKey::fromEncoded(std::span<const std::uint8_t> encoded)
{
  auto p = std::make_shared<Point>();
  // An empty span is rejected before the library is called.
  if (encoded.empty() || !secp256k1_ec_pubkey_parse(detail::secpContext(), &p->key, encoded.data(), encoded.size()))
    throw CryptoError("not a secp256k1 point encoding");
  // Every SEC 1 form of one point serialises to the same 33 compressed bytes, so caching them here
  // lets compressed() and operator== work without further library calls.
  size_t len = p->compressed.size();
  secp256k1_ec_pubkey_serialize(detail::secpContext(), p->compressed.data(), &len, &p->key, SECP256K1_EC_COMPRESSED);
  ECPublicKey key;
  key.q_ = std::move(p);
  return key;
}

const std::array<std::uint8_t, 33>& ECPublicKey::compressed() const
{
  return point().compressed;
}

std::array<std::uint8_t, 65> ECPublicKey::uncompressed() const
{
  std::array<std::uint8_t, 65> out;
  size_t len = out.size();
  secp256k1_ec_pubkey_serialize(detail::secpContext(), out.data(), &len, &point().key, SECP256K1_EC_UNCOMPRESSED);
  return out;
}

const ECPublicKey::Point& ECPublicKey::point() const
{
  if (!q_)
    throw CryptoError("null public key");
  return *q_;
}

bool operator==(const ECPublicKey& a, const ECPublicKey& b)
{
  if (a.isNull() || b.isNull())
    return a.isNull() == b.isNull();
  return a.q_->compressed == b.q_->compressed;
}

// ---- key operations ----

void Crypto::generateKeyPair(ECPrivateKey& privateKey, ECPublicKey& publicKey)
{
  privateKey = generatePrivateKey();
  publicKey = getPublicKey(privateKey);
}

ECPrivateKey Crypto::generatePrivateKey()
{
  std::array<std::uint8_t, 32> d;
  // d is wiped when the function leaves, by return or by exception.
  WipeOnExit wipe(d);
  // Rejection sampling gives a uniform scalar in 1..n-1.
  for (;;) {
    detail::secureRandom(d.data(), d.size());
    if (secp256k1_ec_seckey_verify(detail::secpContext(), d.data()))
      return ECPrivateKey::fromScalar(d);
  }
}

ECPublicKey Crypto::getPublicKey(const ECPrivateKey& privateKey)
{
  secp256k1_pubkey q;
  if (!secp256k1_ec_pubkey_create(detail::secpContext(), &q, privateKey.scalar().data()))
    throw CryptoError("invalid private key");
  return detail::publicKeyFromPoint(q);
}

std::string Crypto::privateKeyToHex(const ECPrivateKey& privateKey)
{
  const auto& d = privateKey.scalar();
  std::size_t first = 0;
  // The loop stops at the last byte so at least one remains: the scalar 1 gives "01", and a scalar
  // whose first byte is 0x80 gives "00" plus 64 digits.
  while (first < d.size() - 1 && d[first] == 0)
    ++first;
  std::string bytes;
  // A set top bit would read as negative in two's complement: a zero byte goes first.
  if (d[first] & 0x80)
    bytes.push_back('\0');
  bytes.append(reinterpret_cast<const char*>(d.data() + first), d.size() - first);
  std::string text = codec::hexEncodeLower(bytes);
  secureWipe(bytes);
  return text;
}

ECPrivateKey Crypto::privateKeyFromHex(std::string_view text)
{
  const std::string_view digits = significantHexDigits(text);
  // More than 64 significant digits cannot fit in 32 bytes.
  if (digits.size() > 64)
    throw CryptoError("private key out of range");
  // Left-pads to 64 digits: "1" becomes 63 zeros and then "1", which decodes to a 32-byte
  // big-endian 1.
  std::string padded(64 - digits.size(), '0');
  padded.append(digits);
  // The digits were checked as hex and the length is 64, so value() always has a result here.
  std::string bytes = codec::hexDecode(padded).value();
  secureWipe(padded);
  std::array<std::uint8_t, 32> d;
  std::memcpy(d.data(), bytes.data(), 32);
  secureWipe(bytes);
  WipeOnExit wipe(d);
  return ECPrivateKey::fromScalar(d);
}

std::string Crypto::publicKeyToHex(const ECPublicKey& publicKey)
{
  return codec::hexEncodeLower(codec::asText(publicKey.compressed()));
}

ECPublicKey Crypto::publicKeyFromHex(std::string_view text)
{
  std::string digits(significantHexDigits(text));
  if (digits.empty())
    throw CryptoError("not a secp256k1 point encoding");
  // Stripping zeros can leave an odd count: "02ab" becomes "2ab" and is padded back to "02ab",
  // because hexDecode rejects odd lengths.
  if (digits.size() % 2)
    digits.insert(digits.begin(), '0');
  const std::string number = codec::hexDecode(digits).value();
  // The number is turned back into its shortest two's-complement bytes, so a leading
  // byte of 0x80 or more gains a zero byte and then names no point form.
  std::vector<std::uint8_t> bytes(number.size() + 1, 0);
  std::memcpy(bytes.data() + 1, number.data(), number.size());
  const std::size_t start = (bytes[1] & 0x80) ? 0 : 1;
  return ECPublicKey::fromEncoded(std::span<const std::uint8_t>(bytes).subspan(start));
}

std::string Crypto::getAddress(const ECPublicKey& publicKey)
{
  // RIPEMD-160 of the SHA-256 of the 33-byte compressed point gives the 20-byte hash that
  // encodeCheck prefixes with version 0x00.
  const std::string hash = digest(EVP_ripemd160(), sha256(codec::asText(publicKey.compressed())));
  return base58::encodeCheck(0x00, hash);
}

std::string Crypto::randomBytes(int byteCount)
{
  // Zero or negative counts give "" without using the random source; fillRandomHex inherits this.
  if (byteCount <= 0)
    return {};
  std::string out(static_cast<std::size_t>(byteCount), '\0');
  detail::secureRandom(out.data(), out.size());
  return out;
}

std::string Crypto::fillRandomHex(int byteCount)
{
  return codec::hexEncodeUpper(randomBytes(byteCount));
}

std::string Crypto::randomString(int count)
{
  std::string out;
  if (count <= 0)
    return out;
  out.reserve(static_cast<std::size_t>(count));
  // 248 = 4 * 62: bytes at or above it are drawn again so every character is equally likely.
  while (out.size() < static_cast<std::size_t>(count)) {
    // Each round draws count fresh bytes, and 8 of the 256 byte values are discarded, so a second
    // round is rarely needed.
    const std::string pool = randomBytes(count);
    for (char c : pool) {
      const auto b = static_cast<unsigned char>(c);
      // The size check drops accepted bytes left over once count characters are reached.
      if (b < 248 && out.size() < static_cast<std::size_t>(count))
        out += kRandomAlphabet[b % 62];
    }
  }
  return out;
}

std::string Crypto::sha256(std::string_view data)
{
  return digest(EVP_sha256(), data);
}

}  // namespace inkory
