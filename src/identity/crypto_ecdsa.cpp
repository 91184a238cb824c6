#include "identity/crypto_ecdsa.h"

#include "identity/codec.h"
#include "identity/crypto_internal.h"
#include "identity/secure_memory.h"

#include <secp256k1_recovery.h>

#include <cstring>

namespace inkory {
namespace {

// libsecp256k1 always hands back the low s. To give the raw s we remember the nonce k
// its RFC 6979 generator produced for the attempt that succeeded, then compare the
// parity of R = k*G with the recovery id: they differ exactly when s was negated.
struct NonceCapture {
  std::array<unsigned char, 32> k{};
};

int captureNonce(unsigned char* nonce32, const unsigned char* msg32, const unsigned char* key32,
                 const unsigned char* algo16, void* data, unsigned int attempt)
{
  auto* capture = static_cast<NonceCapture*>(data);
  const int ok = secp256k1_nonce_function_rfc6979(nonce32, msg32, key32, algo16, nullptr, attempt);
  if (ok)
    std::memcpy(capture->k.data(), nonce32, 32);
  return ok;
}

}  // namespace

std::string ecdsaSign(std::string_view data, const ECPrivateKey& privateKey)
{
  const secp256k1_context* ctx = detail::secpContext();
  const std::string hash = Crypto::sha256(data);
  const auto* msg32 = reinterpret_cast<const unsigned char*>(hash.data());

  NonceCapture capture;
  WipeOnExit wipeK(capture.k);
  secp256k1_ecdsa_recoverable_signature rsig;
  if (!secp256k1_ecdsa_sign_recoverable(ctx, &rsig, msg32, privateKey.scalar().data(), captureNonce, &capture))
    throw CryptoError("signing failed");
  std::array<std::uint8_t, 64> rs;
  int recid = 0;
  secp256k1_ecdsa_recoverable_signature_serialize_compact(ctx, rs.data(), &recid, &rsig);

  secp256k1_pubkey r;
  if (!secp256k1_ec_pubkey_create(ctx, &r, capture.k.data()))
    throw CryptoError("signing failed");
  std::array<unsigned char, 33> rEncoded;
  size_t len = rEncoded.size();
  secp256k1_ec_pubkey_serialize(ctx, rEncoded.data(), &len, &r, SECP256K1_EC_COMPRESSED);
  const int rOdd = rEncoded[0] == 0x03;
  if ((recid & 1) != rOdd) {
    const auto raw = detail::negateModOrder(std::span<const std::uint8_t, 32>(rs.data() + 32, 32));
    std::memcpy(rs.data() + 32, raw.data(), 32);
  }
  return std::string(reinterpret_cast<const char*>(rs.data()), rs.size());
}

bool ecdsaVerify(std::string_view data, std::string_view signature, const ECPublicKey& publicKey)
{
  if (signature.size() != 64 || publicKey.isNull())
    return false;
  const secp256k1_context* ctx = detail::secpContext();
  const auto* sig64 = reinterpret_cast<const unsigned char*>(signature.data());
  static const std::array<unsigned char, 32> zero{};
  if (std::memcmp(sig64, zero.data(), 32) == 0 || std::memcmp(sig64 + 32, zero.data(), 32) == 0)
    return false;
  secp256k1_ecdsa_signature sig;
  // Rejects r or s >= n.
  if (!secp256k1_ecdsa_signature_parse_compact(ctx, &sig, sig64))
    return false;
  // The library only verifies low s; the high-s twin of a signature is equally valid here.
  secp256k1_ecdsa_signature_normalize(ctx, &sig, &sig);
  const std::string hash = Crypto::sha256(data);
  return secp256k1_ecdsa_verify(ctx, &sig, reinterpret_cast<const unsigned char*>(hash.data()),
                                &publicKey.point().key) == 1;
}

std::string Crypto::sign(std::string_view data, const ECPrivateKey& privateKey)
{
  return ecdsaSign(data, privateKey);
}

bool Crypto::verify(std::string_view data, std::string_view signature, const ECPublicKey& publicKey)
{
  return ecdsaVerify(data, signature, publicKey);
}

}  // namespace inkory
