// A sign-in response arrives through the URL scheme from anyone who can start the
// program. Its check must never crash, overrun or inflate without bound, must return one
// of its codes, and must leave the identity untouched unless it returns 0.
//
// The first byte picks the road: 0 maps the rest as a payload JSON; 1 checks the rest as
// a token; 2 wraps the rest as a deflated payload signed with a fixed key, so that the
// later steps (keys, signature, issuer, app key) are reached as well.
#include "identity/blockstack.h"
#include "identity/codec.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

// The transit key (also the key that signs wrapped payloads) and the earlier app key.
const inkory::ECPrivateKey &transitKey()
{
  static const inkory::ECPrivateKey key = inkory::Crypto::privateKeyFromHex("1f2e3d4c5b6a7988");
  return key;
}

const inkory::ECPrivateKey &earlierKey()
{
  static const inkory::ECPrivateKey key = inkory::Crypto::privateKeyFromHex("0badc0ffee");
  return key;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
  if (size == 0)
    return 0;
  const std::string rest(reinterpret_cast<const char *>(data + 1), size - 1);

  if (data[0] % 3 == 0) {
    inkory::BlockStackAuthResponse response;
    if (response.fromJson(rest) && response.iss.size() > rest.size())
      std::abort();
    return 0;
  }

  std::string token = rest;
  if (data[0] % 3 == 2) {
    const std::string header = inkory::codec::base64urlEncode(R"({"alg":"ES256K","typ":"JWT"})");
    const std::string input = header + "." + inkory::codec::base64urlEncode(rest);
    token = header + "." + inkory::codec::base64urlEncode(inkory::codec::rawDeflate(rest, 1)) + "." +
            inkory::codec::base64urlEncode(inkory::Crypto::sign(input, transitKey()));
  }

  inkory::BlockStack identity;
  const inkory::ECPrivateKey before = earlierKey();
  identity.setPrivateKey(before);
  identity.setHubURL("https://old.example");
  identity.setUsername("old");
  const int code = identity.handleAuthResponse(token, transitKey());
  switch (code) {
  case 0:
    if (identity.privateKey().isNull() || identity.hubURL().empty())
      std::abort();
    break;
  case 3:
  case 4:
  case 5:
  case 6:
  case 8:
    if (!(identity.privateKey() == before) || identity.hubURL() != "https://old.example" ||
        identity.username() != "old")
      std::abort();
    break;
  default:
    std::abort();
  }
  return 0;
}
