#pragma once
// The link shortener: one Gaia hub object on the public default hub, shared by every
// share of the process. Each short link stores the long payload, encrypted under a key
// from a random password, as the object "url" in the bucket of a fresh key's address.
//
// Ownership: held by std::shared_ptr (the manager and running share threads). Threads:
// shorten() changes the hub's key and token, so calls are serialised inside; connect()
// runs before any share uses the shortener.

#include "identity/crypto.h"
#include "platform/clock.h"
#include "sharing/kx_provider.h"

#include <memory>
#include <mutex>
#include <string>

namespace inkory {

class KXLinkShortener {
public:
  explicit KXLinkShortener(std::string hubURL, std::shared_ptr<Sleeper> sleeper = systemSleeper());

  // A provider on the hub with a placeholder key, connected (the hub-info request):
  // kekNone, or kekUnavailableShortenerProvider (no provider kept).
  KXErrorKind connect();
  // password + address of key when the "url" object was stored; empty text on failure.
  std::string shorten(const std::string &payload, const ECPrivateKey &key, const std::string &password);

  KXGaiaProvider *provider() const { return provider_.get(); }

private:
  std::string hubURL_;
  std::shared_ptr<Sleeper> sleeper_;
  std::unique_ptr<KXGaiaProvider> provider_;
  std::mutex shortenMutex_;
};

// The key of the "url" object: PBKDF2-HMAC-SHA256(password, salt = address, 60000).
inline constexpr int KXShortLinkRounds = 60000;

}  // namespace inkory
