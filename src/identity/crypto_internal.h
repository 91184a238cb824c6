#pragma once
// Internal glue between the key classes and libsecp256k1; not for use outside identity/.

#include "identity/crypto.h"

#include <secp256k1.h>

namespace inkory {

struct ECPublicKey::Point {
  secp256k1_pubkey key;
  std::array<std::uint8_t, 33> compressed;
};

namespace detail {

// The one library context of the process, randomised once at creation; after that it
// is only read, so all threads share it without locking.
const secp256k1_context* secpContext();

// Big-endian 32-byte group order n.
extern const std::array<std::uint8_t, 32> kCurveOrder;

// n - s for a 32-byte big-endian s with 0 < s < n.
std::array<std::uint8_t, 32> negateModOrder(std::span<const std::uint8_t, 32> s);

// Fills out with cryptographically secure random bytes; throws CryptoError on failure.
void secureRandom(void* out, std::size_t n);

ECPublicKey publicKeyFromPoint(const secp256k1_pubkey& key);

}  // namespace detail
}  // namespace inkory
