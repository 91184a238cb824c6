#pragma once
// Readable gtest output for key objects: their texts rather than raw bytes.

#include "identity/crypto.h"

#include <ostream>

namespace inkory {

inline void PrintTo(const ECPrivateKey& key, std::ostream* os)
{
  *os << (key.isNull() ? std::string("<null private key>") : Crypto::privateKeyToHex(key));
}
inline void PrintTo(const ECPublicKey& key, std::ostream* os)
{
  *os << (key.isNull() ? std::string("<null public key>") : Crypto::publicKeyToHex(key));
}

}  // namespace inkory
