#pragma once

#include "identity/crypto.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace inkory {

// The members of a sign-in response's payload that the program reads.
struct BlockStackAuthResponse {
  std::string hubUrl;
  std::string iss;
  std::string private_key;
  std::vector<std::string> public_keys;
  std::string username;
  std::string version;

  // Maps a payload JSON object: names ignore ASCII case, the first of a name counts,
  // other members are ignored, null reads as empty. False when the text is not an object
  // or a member holds a value of another kind.
  bool fromJson(std::string_view payload);
};

// The signed-in identity and the two halves of the Blockstack sign-in exchange. Not
// locked: its owner runs one operation at a time.
class BlockStack {
public:
  // Result codes of handleAuthResponse.
  enum : int {
    kAuthOk = 0,
    kAuthNoTransitKey = 2,
    kAuthInvalidResponse = 3,
    kAuthPublicKeys = 4,
    kAuthSignature = 5,
    kAuthIssuer = 6,
    kAuthPrivateKey = 8,
  };

  // Inactive, with the public default hub as the hub URL.
  BlockStack();

  bool active() const { return active_; }
  const ECPrivateKey &privateKey() const { return privateKey_; }
  // A different key derives the public key and makes the identity active.
  void setPrivateKey(const ECPrivateKey &key);
  const ECPublicKey &publicKey() const { return publicKey_; }
  const std::string &hubURL() const { return hubURL_; }
  void setHubURL(const std::string &value) { hubURL_ = value; }
  const std::string &username() const { return username_; }
  void setUsername(const std::string &value) { username_ = value; }

  // The sign-in page URL carrying an authentication request signed with the transit key;
  // the extra pair is the payload's last member, its value always a JSON string.
  std::string makeAuthRequestURL(const std::string &redirectURI, const std::string &manifestURI,
                                 const std::string &domainName, const ECPrivateKey &transitKey,
                                 const std::string &extraName, const std::string &extraValue) const;

  // Checks a sign-in response and takes its app private key, hub URL and user name.
  // A null transit key means none. Any failure gives its code and changes nothing.
  int handleAuthResponse(const std::string &token, const ECPrivateKey &transitKey);

  // Decides whether a response's hub URL (the public default hub's when the response
  // names none) can be kept; one it refuses makes the response kAuthInvalidResponse, as
  // a malformed one. The owner of what is kept sets it; none: every URL will do.
  using HubURLCheck = std::function<bool(const std::string &hubURL)>;
  void setHubURLCheck(HubURLCheck check) { hubURLCheck_ = std::move(check); }

  // The authentication request's payload JSON, as signed (exposed for tests).
  static std::string authRequestPayload(const std::string &redirectURI, const std::string &manifestURI,
                                        const std::string &domainName, const ECPublicKey &transitPublicKey,
                                        const std::string &extraName, const std::string &extraValue);

private:
  bool active_ = false;
  std::string hubURL_;
  ECPrivateKey privateKey_;
  ECPublicKey publicKey_;
  std::string username_;
  HubURLCheck hubURLCheck_;
};

}  // namespace inkory
