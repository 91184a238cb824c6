#pragma once

#include "identity/crypto.h"

#include <optional>
#include <string>
#include <string_view>

namespace inkory {

// The client of one Gaia hub for one key: the bucket is the key's address, writes carry a
// bearer token signed with the key, and stored objects are public under the read prefix.
// Configure it (key, then host, then connect) before uploads start; putFile, getFile and
// getFileURL only read the object and may run on several threads at once.
class GaiaHub {
public:
  struct HubInfo {
    std::string readUrlPrefix;
    std::string challengeText;
  };

  const std::string &host() const { return host_; }
  // Drops one trailing "/" or "\"; the token is not remade.
  void setHost(const std::string &value);

  const ECPrivateKey &privateKey() const { return privateKey_; }
  // Fixes the address; the token is not remade until the next connect.
  void setPrivateKey(const ECPrivateKey &key);

  const std::string &urlPerfix() const { return urlPerfix_; }
  const std::string &challengeText() const { return challengeText_; }
  const std::string &token() const { return token_; }
  const std::string &address() const { return address_; }

  // Ready for uploads: a fresh token without a request when the read prefix and the
  // challenge are known, else the hub's info is asked for.
  bool connect();
  // Asks the hub for its info, then makes the token. False (nothing changed) when the
  // request fails or the answer holds no JSON object.
  bool refreshHubInfo();
  // Takes another hub object's info without a request and makes the token.
  void setHubInfo(const std::string &readPrefix, const std::string &challenge);
  // The body of the hub's "/hub_info" answer, or empty text when the request failed.
  std::string getHubInfo() const;
  // "v1:" and an ES256K token over the challenge, this hub and a fresh salt. Every
  // operation that makes a token needs the private key (CryptoError without one).
  std::string makeAuthToken(const std::string &challenge) const;

  // The store URL (for writing) or the public read URL of an object; the name goes in as is.
  std::string getFileURL(const std::string &name, bool forWriting) const;
  // Uploads content; the result code of Network::statusToResult. publicURL is filled
  // only when the hub accepted the object.
  int putFile(const std::string &name, const std::string &content, std::string &publicURL,
              const std::string &contentType = {}) const;
  // Downloads an object; content is the answer's body in every case.
  int getFile(const std::string &name, std::string &content) const;

  // Reads a hub-info answer: text before the first "{" is skipped, member names ignore
  // ASCII case and the first of a name counts. Nothing when it holds no JSON object.
  static std::optional<HubInfo> parseHubInfo(std::string_view answer);

private:
  std::string host_;
  std::string challengeText_;
  ECPrivateKey privateKey_;
  std::string urlPerfix_;
  std::string token_;
  std::string address_;
};

}  // namespace inkory
