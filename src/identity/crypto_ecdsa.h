#pragma once
// ECDSA over secp256k1 with SHA-256 and RFC 6979 nonces, r||s form.

#include "identity/crypto.h"

namespace inkory {

// 64 bytes r||s. s is the value the signing equation gives (not moved into the low
// half): the tokens we make carry it as computed.
std::string ecdsaSign(std::string_view data, const ECPrivateKey& privateKey);
// Wrong length, r or s outside 1..n-1 or a mismatch give false; s and n - s both pass.
bool ecdsaVerify(std::string_view data, std::string_view signature, const ECPublicKey& publicKey);

}  // namespace inkory
