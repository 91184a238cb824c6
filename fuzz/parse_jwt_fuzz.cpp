// Received sign-in tokens are attacker-controlled: parsing must never crash, overrun or
// inflate without bound, and what it hands back must be consistent with the token.
#include "identity/codec.h"
#include "identity/crypto.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  if (size == 0)
    return 0;
  const bool inflate = data[0] & 1;
  const std::string token(reinterpret_cast<const char*>(data + 1), size - 1);
  std::string signingInput, payload, signature;
  if (!inkory::Crypto::parseJWT(token, signingInput, payload, signature, inflate)) {
    if (!signingInput.empty() || !payload.empty() || !signature.empty())
      std::abort();
    return 0;
  }
  if (!inflate && token.compare(0, signingInput.size(), signingInput) != 0)
    std::abort();
  // With inflation the signed text is the header segment and its dot, then the
  // inflated payload in base64url: a sender's signature covers nothing else.
  if (inflate &&
      signingInput != std::string(token.substr(0, token.find('.') + 1)) + inkory::codec::base64urlEncode(payload))
    std::abort();
  if (payload.size() > inkory::Crypto::kMaxInflatedPayload)
    std::abort();
  static const inkory::ECPublicKey key = inkory::Crypto::getPublicKey(inkory::Crypto::privateKeyFromHex("1"));
  inkory::Crypto::verify(signingInput, signature, key);
  return 0;
}
