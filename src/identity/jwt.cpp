// ES256K JSON Web Tokens: making them, and checking and splitting received ones.
#include "identity/codec.h"
#include "identity/crypto.h"
#include "identity/crypto_json.h"

namespace inkory {
namespace {

constexpr std::string_view kHeader = R"({"alg":"ES256K","typ":"JWT"})";
// Limits of a received token: header segment before position 512, payload segment
// shorter than 2700 characters.
constexpr std::size_t kMaxFirstDot = 512;
constexpr std::size_t kMaxDotDistance = 2700;

std::string decodeOrEmpty(std::string_view segment)
{
  return codec::base64urlDecode(segment).value_or(std::string());
}

}  // namespace

std::string Crypto::createJWT(std::string_view payload, const ECPrivateKey& privateKey)
{
  std::string token = codec::base64urlEncode(kHeader);
  token += '.';
  token += codec::base64urlEncode(payload);
  const std::string signature = sign(token, privateKey);
  token += '.';
  token += codec::base64urlEncode(signature);
  return token;
}

bool Crypto::parseJWT(std::string_view token, std::string& signingInput, std::string& payload, std::string& signature,
                      bool inflate)
{
  signingInput.clear();
  payload.clear();
  signature.clear();
  if (token.empty())
    return false;

  // Zero-based index of the first dot; its 1-based position must be at most 512.
  const std::size_t p1 = token.find('.');
  if (p1 == std::string_view::npos || p1 + 1 > kMaxFirstDot)
    return false;

  const auto header = detail::firstStringMembers(decodeOrEmpty(token.substr(0, p1)), {"alg", "typ"});
  if (!header || !detail::equalsIgnoringAsciiCase((*header)[0], "ES256K") ||
      !detail::equalsIgnoringAsciiCase((*header)[1], "JWT"))
    return false;

  const std::size_t p2 = token.find('.', p1 + 1);
  if (p2 == std::string_view::npos || p2 - p1 > kMaxDotDistance)
    return false;

  std::string sig = decodeOrEmpty(token.substr(p2 + 1));
  std::string body = decodeOrEmpty(token.substr(p1 + 1, p2 - p1 - 1));
  std::string input;
  if (inflate) {
    auto inflated = codec::rawInflate(body, kMaxInflatedPayload);
    if (!inflated)
      return false;
    body = std::move(*inflated);
    // The sender signed the uncompressed payload, so that is what the signature covers.
    input.assign(token.substr(0, p1 + 1));
    input += codec::base64urlEncode(body);
  } else {
    input.assign(token.substr(0, p2));
  }
  signingInput = std::move(input);
  payload = std::move(body);
  signature = std::move(sig);
  return true;
}

}  // namespace inkory
