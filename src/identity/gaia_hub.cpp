/*
 * Talks to a Gaia storage hub on behalf of one private key. The host and key are set first;
 * connect or refreshHubInfo then gets the hub's read prefix and challenge text through
 * Network::request. Each token is signed with the key over that challenge and the host. putFile
 * posts under the key's address with the token as bearer, getFile reads from the public read
 * prefix, and both fold the HTTP status into a small result code.
 */
#include "identity/gaia_hub.h"

#include "identity/crypto_json.h"
#include "identity/network.h"

#include <nlohmann/json.hpp>

namespace inkory {
namespace {

std::string withoutOneTrailingSlash(std::string value)
{
  if (!value.empty() && (value.back() == '/' || value.back() == '\\'))
    value.pop_back();
  return value;
}

std::string jsonString(const std::string &text)
{
  // Quotes and escapes the text as a JSON string; invalid UTF-8 is replaced rather than thrown on,
  // so the payload stays valid JSON.
  return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

void GaiaHub::setHost(const std::string &value)
{
  if (value != host_)
    host_ = withoutOneTrailingSlash(value);
}

void GaiaHub::setPrivateKey(const ECPrivateKey &key)
{
  if (key == privateKey_)
    return;
  privateKey_ = key;
  address_ = key.isNull() ? std::string() : Crypto::getAddress(Crypto::getPublicKey(key));
}

bool GaiaHub::connect()
{
  if (!urlPerfix_.empty() && !challengeText_.empty()) {
    token_ = makeAuthToken(challengeText_);
    return true;
  }
  return refreshHubInfo();
}

bool GaiaHub::refreshHubInfo()
{
  const auto info = parseHubInfo(getHubInfo());
  if (!info)
    return false;
  // The read prefix is trimmed here, but setHubInfo takes it as is.
  urlPerfix_ = withoutOneTrailingSlash(info->readUrlPrefix);
  challengeText_ = info->challengeText;
  token_ = makeAuthToken(challengeText_);
  return true;
}

void GaiaHub::setHubInfo(const std::string &readPrefix, const std::string &challenge)
{
  urlPerfix_ = readPrefix;
  challengeText_ = challenge;
  token_ = makeAuthToken(challengeText_);
}

std::string GaiaHub::getHubInfo() const
{
  int status = 0;
  std::string body;
  if (!Network::request(host_ + "/hub_info", status, body, {}, "GET"))
    return {};
  return body;
}

std::string GaiaHub::makeAuthToken(const std::string &challenge) const
{
  const std::string iss = Crypto::publicKeyToHex(Crypto::getPublicKey(privateKey_));
  const std::string salt = Crypto::fillRandomHex(16);
  // Built by hand so that the members keep this order; hubUrl is the trimmed host.
  const std::string payload = "{\"gaiaChallenge\":" + jsonString(challenge) + ",\"hubUrl\":" + jsonString(host_) +
                              ",\"iss\":" + jsonString(iss) + ",\"salt\":" + jsonString(salt) + "}";
  return "v1:" + Crypto::createJWT(payload, privateKey_);
}

std::string GaiaHub::getFileURL(const std::string &name, bool forWriting) const
{
  if (forWriting)
    return host_ + "/store/" + address_ + "/" + name;
  return urlPerfix_ + "/" + address_ + "/" + name;
}

int GaiaHub::putFile(const std::string &name, const std::string &content, std::string &publicURL,
                     const std::string &contentType) const
{
  publicURL.clear();
  int status = 0;
  std::string body;
  const bool ok = Network::request(getFileURL(name, true), status, body, {"Authorization: bearer " + token_}, "POST",
                                   content, contentType.empty() ? "application/octet-stream" : contentType);
  if (ok) {
    const auto members = detail::firstStringMembers(body, {"publicURL"});
    if (members)
      publicURL = (*members)[0];
  }
  return Network::statusToResult(status);
}

int GaiaHub::getFile(const std::string &name, std::string &content) const
{
  int status = 0;
  // The request's own result is unused: on failure the status is 500 or 0, which statusToResult
  // folds into 4 or 1.
  Network::request(getFileURL(name, false), status, content, {}, "GET");
  return Network::statusToResult(status);
}

std::optional<GaiaHub::HubInfo> GaiaHub::parseHubInfo(std::string_view answer)
{
  const auto brace = answer.find('{');
  if (brace == std::string_view::npos)
    return std::nullopt;
  // A failed hub-info request gives empty text, which has no brace and so yields nothing.
  const auto members = detail::firstStringMembers(answer.substr(brace), {"read_url_prefix", "challenge_text"});
  if (!members)
    return std::nullopt;
  return HubInfo{(*members)[0], (*members)[1]};
}

}  // namespace inkory
