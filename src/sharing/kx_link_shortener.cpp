#include "sharing/kx_link_shortener.h"

#include <exception>

namespace inkory {

KXLinkShortener::KXLinkShortener(std::string hubURL, std::shared_ptr<Sleeper> sleeper)
    : hubURL_(std::move(hubURL)), sleeper_(sleeper ? std::move(sleeper) : systemSleeper())
{}

KXErrorKind KXLinkShortener::connect()
{
  std::lock_guard lock(shortenMutex_);
  provider_.reset();
  try {
    // Any key serves to learn the hub's read prefix and challenge; every short link
    // brings its own key later.
    auto provider = createGaiaProvider(hubURL_, Crypto::generatePrivateKey(), sleeper_);
    if (!provider->hub().connect())
      return kekUnavailableShortenerProvider;
    provider_ = std::move(provider);
    return kekNone;
  } catch (const std::exception &) {
    return kekUnavailableShortenerProvider;
  }
}

std::string KXLinkShortener::shorten(const std::string &payload, const ECPrivateKey &key, const std::string &password)
{
  std::lock_guard lock(shortenMutex_);
  // Without a connected provider there is nowhere to put the object: the share then
  // hands out its long link.
  if (!provider_)
    return {};
  try {
    GaiaHub &hub = provider_->hub();
    hub.setPrivateKey(key);
    // The hub's info is known from connect(), so this only signs a token for the new key.
    if (!hub.connect())
      return {};
    const std::string address = hub.address();
    // The derived key lives and is wiped inside the encryption; only ciphertext leaves.
    const std::string sealed = Crypto::encryptAESWithPassword(password, address, KXShortLinkRounds, payload);
    if (provider_->putWithRetry("url", sealed, KXMaxTries) != kekNone)
      return {};
    return password + address;
  } catch (const std::exception &) {
    // A null key or a failed library call: no short link.
    return {};
  }
}

}  // namespace inkory
