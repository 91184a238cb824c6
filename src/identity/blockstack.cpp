#include "identity/blockstack.h"

#include "identity/blockstack_settings.h"
#include "identity/crypto_json.h"
#include "identity/network.h"
#include "identity/secure_memory.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <optional>

namespace inkory {
namespace {

using nlohmann::json;

std::string jsonString(const std::string &text)
{
  return json(text).dump(-1, ' ', false, json::error_handler_t::replace);
}

long long unixSeconds()
{
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

const char *const kMembers[] = {"iss", "private_key", "public_keys", "username", "version", "hubUrl"};

// The published name that a payload member maps onto, or nullptr.
const char *memberName(std::string_view key)
{
  for (const char *name : kMembers)
    if (detail::equalsIgnoringAsciiCase(key, name))
      return name;
  return nullptr;
}

bool readText(const json &value, std::string &out)
{
  if (value.is_null()) {
    out.clear();
    return true;
  }
  if (!value.is_string())
    return false;
  out = value.get<std::string>();
  return true;
}

constexpr const char *kIssuerPrefix = "did:btc-addr:";

}  // namespace

bool BlockStackAuthResponse::fromJson(std::string_view payload)
{
  // Parsed with a callback that drops every later member of an already seen name, so
  // that the first one counts as it does for the other readers of these payloads.
  std::vector<std::string> seen;
  const json::parser_callback_t firstOnly = [&seen](int depth, json::parse_event_t event, json &parsed) {
    if (depth != 1 || event != json::parse_event_t::key)
      return true;
    const char *name = memberName(parsed.get<std::string>());
    if (!name)
      return false;  // not ours: skip it whole
    for (const auto &s : seen)
      if (s == name)
        return false;
    seen.emplace_back(name);
    return true;
  };
  const json root = json::parse(payload.begin(), payload.end(), firstOnly, false);
  if (!root.is_object())
    return false;

  BlockStackAuthResponse mapped;
  for (const auto &[key, value] : root.items()) {
    const char *known = memberName(key);
    if (!known)
      continue;
    const std::string name = known;
    bool ok = true;
    if (name == "public_keys") {
      if (value.is_array()) {
        for (const auto &entry : value) {
          std::string text;
          ok = ok && readText(entry, text);
          mapped.public_keys.push_back(text);
        }
      } else {
        ok = value.is_null();
      }
    } else if (name == "iss") {
      ok = readText(value, mapped.iss);
    } else if (name == "private_key") {
      ok = readText(value, mapped.private_key);
    } else if (name == "username") {
      ok = readText(value, mapped.username);
    } else if (name == "version") {
      ok = readText(value, mapped.version);
    } else if (name == "hubUrl") {
      ok = readText(value, mapped.hubUrl);
    }
    if (!ok)
      return false;
  }
  *this = std::move(mapped);
  return true;
}

BlockStack::BlockStack() : hubURL_(defaultGaiaHubURL()) {}

void BlockStack::setPrivateKey(const ECPrivateKey &key)
{
  if (key == privateKey_)
    return;
  privateKey_ = key;
  if (key.isNull()) {  // clearing the key is not signing in
    publicKey_ = ECPublicKey();
    return;
  }
  publicKey_ = Crypto::getPublicKey(key);
  active_ = true;
}

std::string BlockStack::authRequestPayload(const std::string &redirectURI, const std::string &manifestURI,
                                           const std::string &domainName, const ECPublicKey &transitPublicKey,
                                           const std::string &extraName, const std::string &extraValue)
{
  const long long iat = unixSeconds();
  const long long exp = unixSeconds() + 3600;
  // Composed member by member: the order is part of the request, and an extra name that
  // repeats a standard one must not replace it.
  std::string p = "{";
  p += "\"jti\":" + jsonString(Crypto::fillRandomHex(5));
  p += ",\"iat\":" + std::to_string(iat);
  p += ",\"exp\":" + std::to_string(exp);
  p += ",\"domain_name\":" + jsonString(domainName);
  p += ",\"manifest_uri\":" + jsonString(manifestURI);
  p += ",\"redirect_uri\":" + jsonString(redirectURI);
  p += ",\"version\":\"1.3.1\"";
  p += ",\"do_not_include_profile\":true";
  p += ",\"supports_hub_url\":true";
  p += ",\"scopes\":[\"store_write\",\"publish_data\"]";
  p += ",\"public_keys\":[" + jsonString(Crypto::publicKeyToHex(transitPublicKey)) + "]";
  p += ",\"iss\":" + jsonString(kIssuerPrefix + Crypto::getAddress(transitPublicKey));
  p += ",\"solicitGaiaHubUrl\":true";
  p += "," + jsonString(extraName) + ":" + jsonString(extraValue);
  p += "}";
  return p;
}

std::string BlockStack::makeAuthRequestURL(const std::string &redirectURI, const std::string &manifestURI,
                                           const std::string &domainName, const ECPrivateKey &transitKey,
                                           const std::string &extraName, const std::string &extraValue) const
{
  const std::string payload =
      authRequestPayload(redirectURI, manifestURI, domainName, Crypto::getPublicKey(transitKey), extraName, extraValue);
  std::string origin = signInPageOrigin();
  if (!origin.empty() && origin.back() == '/')
    origin.pop_back();
  return origin + "/auth?authRequest=" + Crypto::createJWT(payload, transitKey);
}

int BlockStack::handleAuthResponse(const std::string &token, const ECPrivateKey &transitKey)
{
  if (transitKey.isNull())
    return kAuthNoTransitKey;

  BlockStackAuthResponse response;
  std::string signingInput, payload, signature;
  if (!Crypto::parseJWT(token, signingInput, payload, signature, true) || !response.fromJson(payload))
    return kAuthInvalidResponse;
  // The hub receives every later upload and its token, so it must be a real https
  // address (plain http only on this machine, for tests).
  if (!response.hubUrl.empty() && !Network::isSecureOrLoopbackURL(response.hubUrl))
    return kAuthInvalidResponse;
  // Without a hub in the answer the public default hub serves, as it does for a state
  // file without one.
  const std::string hub = response.hubUrl.empty() ? defaultGaiaHubURL() : response.hubUrl;
  if (hubURLCheck_ && !hubURLCheck_(hub))
    return kAuthInvalidResponse;

  if (response.public_keys.size() != 1)
    return kAuthPublicKeys;
  ECPublicKey signer;
  try {
    signer = Crypto::publicKeyFromHex(response.public_keys.front());
  } catch (const CryptoError &) {
    return kAuthPublicKeys;
  }

  if (!Crypto::verify(signingInput, signature, signer))
    return kAuthSignature;

  if (response.iss != kIssuerPrefix + Crypto::getAddress(signer))
    return kAuthIssuer;

  // The decrypted key text is the app's secret in the clear: wiped on every way out.
  std::string appKeyHex;
  WipeOnExit<std::string> wipeAppKeyHex(appKeyHex);
  ECPrivateKey appKey;
  if (!Crypto::decryptECIESFromHex(transitKey, response.private_key, appKeyHex))
    return kAuthPrivateKey;
  try {
    appKey = Crypto::privateKeyFromHex(appKeyHex);  // refuses 0 and values >= n
  } catch (const CryptoError &) {
    return kAuthPrivateKey;
  }

  setPrivateKey(appKey);
  hubURL_ = hub;
  username_ = response.username;
  return kAuthOk;
}

}  // namespace inkory
