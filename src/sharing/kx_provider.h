#pragma once
// Storage providers: named byte objects stored somewhere, with a retrying store.
// KXGaiaProvider stores on a Gaia hub and is the one the program uses; KXLocalProvider
// stores files in a folder and serves only the local-storage option.
//
// Ownership: a provider is held by std::shared_ptr, so a share thread that still uploads
// keeps it alive after the manager replaced it. Threads: put, putWithRetry and getURL may
// run on several threads at once; configure the hub before the uploads start.

#include "identity/gaia_hub.h"
#include "platform/clock.h"
#include "sharing/kx_types.h"

#include <functional>
#include <memory>
#include <string>

namespace inkory {

class KXProvider {
public:
  virtual ~KXProvider() = default;

  // Stores content under name, replacing an object of that name.
  virtual KXErrorKind put(const std::string &name, const std::string &content) = 0;
  virtual KXErrorKind get(const std::string &name, std::string &content) = 0;
  virtual KXErrorKind delete_(const std::string &name) = 0;
  // The address under which the object can be read; nothing is fetched.
  virtual std::string getURL(const std::string &name) = 0;

  // put until it succeeds, at most maxTries attempts: an abort check that answers true
  // ends it at once with the last result (success included), and so does the process's
  // quit (ProcessQuit), also for a caller without an abort check; kekInvalidName and
  // kekFailedAuthentication end it at once; kekTemporarilyUnavailable sleeps 1000 ms
  // after the attempt (the last one too); other failures are retried without a pause.
  KXErrorKind putWithRetry(const std::string &name, const std::string &content, int maxTries,
                           const std::function<bool()> &abortCheck = {});

protected:
  explicit KXProvider(std::shared_ptr<Sleeper> sleeper);
  Sleeper &sleeper() const { return *sleeper_; }

private:
  std::shared_ptr<Sleeper> sleeper_;
};

class KXGaiaProvider final : public KXProvider {
public:
  // The provider owns its hub; the hub is connected by the provider's users.
  explicit KXGaiaProvider(std::unique_ptr<GaiaHub> hub, std::shared_ptr<Sleeper> sleeper = systemSleeper());

  GaiaHub &hub() const { return *hub_; }

  // Authenticated upload; the hub's public URL answer is not used.
  KXErrorKind put(const std::string &name, const std::string &content) override;
  KXErrorKind get(const std::string &name, std::string &content) override;
  // Sends nothing: always kekInvalidFile.
  KXErrorKind delete_(const std::string &name) override;
  // read prefix + "/" + address + "/" + name.
  std::string getURL(const std::string &name) override;

  static KXErrorKind mapResult(int networkCode);

private:
  std::unique_ptr<GaiaHub> hub_;
};

class KXLocalProvider final : public KXProvider {
public:
  // Makes storageFolder (with a trailing separator) and storageFolder/directory/ when
  // missing; throws std::runtime_error when either cannot be made.
  explicit KXLocalProvider(const std::string &directory, std::string storageFolder = defaultStorageFolder(),
                           std::shared_ptr<Sleeper> sleeper = systemSleeper());

  const std::string &directory() const { return directory_; }

  // Sleeps 200 ms, then writes the file: kekInvalidName when it cannot be written.
  KXErrorKind put(const std::string &name, const std::string &content) override;
  KXErrorKind get(const std::string &name, std::string &content) override;
  KXErrorKind delete_(const std::string &name) override;
  std::string getURL(const std::string &name) override;

  // The executable's folder + "Storage/".
  static std::string defaultStorageFolder();

private:
  std::string storageFolder_;
  std::string directory_;
};

}  // namespace inkory

namespace inkory {

// A hub for hubURL holding privateKey (the key first, which fixes the address, then the
// host), wrapped in a provider that owns it. Not connected.
std::unique_ptr<KXGaiaProvider> createGaiaProvider(const std::string &hubURL, const ECPrivateKey &privateKey,
                                                   std::shared_ptr<Sleeper> sleeper = systemSleeper());

}  // namespace inkory
