/*
 * Implements the manager's work: a default context, share history numbering, the share
 * environment's provider and encryption helpers, the state file's load, save and delete with
 * de-duplicated reports, sign-in, connection, and the start and tracking of shares. prepare()
 * either restores the stored key into auth_ and calls connect(), or raises onSignInRequest with a
 * new transit key that handleAuthResponse() later checks and saves. share() hands a request a
 * KXShareEnvironment snapshot, and requestChanged() turns that request's notifications into
 * status_. Only a real change of status_ raises onStatusChange; saidInAttempt_ is guarded by
 * reportMutex_, and currentRequest_ is weak, so the manager never keeps a request alive.
 */
#include "sharing/kx_manager.h"

#include "identity/secure_memory.h"
#include "platform/private_data_folder.h"
#include "platform/private_files.h"
#include "sharing/kx_share_request.h"
#include "sharing/kx_state_file.h"

#include <algorithm>
#include <cstdio>

namespace inkory {

KXManagerContext defaultManagerContext(const std::string &configFolder)
{
  KXManagerContext context;
  context.settings = processKXSettings();
  context.configFolder = configFolder;
  // A throw from privateTempFolder leaves tempFolder empty rather than failing the whole context.
  try {
    context.tempFolder = privateTempFolder();
  } catch (const std::exception &) {
    context.tempFolder.clear();  // no private folder: a share that needs one stops
  }
  context.configFolderLevels = kProgramDataLevels;
  context.secretBox = makeUserSecretBox(configFolder, kProgramDataLevels);
  context.report = [](const std::string &line) { std::fprintf(stderr, "Ostrel Inkory: %s\n", line.c_str()); };
  return context;
}

// ---- what a share thread works with ----

std::int64_t KXHistoryNumbers::next(std::int64_t nowSeconds)
{
  // The loop is a compare-and-swap: a failed swap reloads last, so a number taken meanwhile by
  // another thread is stepped past. For example, last 100 and now 100 give 101; last 100 and now
  // 105 give 105; a clock set back still gives last + 1.
  std::int64_t last = last_.load();
  std::int64_t number;
  do
    number = last == kNone ? nowSeconds : std::max(nowSeconds, last + 1);
  while (!last_.compare_exchange_weak(last, number));
  return number;
}

std::shared_ptr<KXProvider> KXShareEnvironment::createShareProvider() const
{
  // Each local share gets its own folder named by fillRandomHex(8), so two shares never write into
  // the same folder.
  if (options.has(kmoLocalStorage))
    return std::make_shared<KXLocalProvider>(
        Crypto::fillRandomHex(8),
        localStorageFolder.empty() ? KXLocalProvider::defaultStorageFolder() : localStorageFolder, sleeper);
  // A fresh key gives the share a bucket address of its own, apart from the user's.
  const std::string &hub = options.has(kmoTestHub) ? settings.testHubURL : userHubURL;
  return createGaiaProvider(hub, Crypto::generatePrivateKey(), sleeper);
}

bool KXShareEnvironment::encryptBuffer(const std::string &hexKey, const void *data, std::int32_t len,
                                       std::string &out) const
{
  if (options.has(kmoNoEncryption)) {
    // A negative length copies nothing instead of forming a huge size_t.
    out.assign(static_cast<const char *>(data), std::size_t(len < 0 ? 0 : len));
    return true;
  }
  return Crypto::encryptAES(hexKey, data, len, out);
}

bool KXShareEnvironment::encryptText(const std::string &hexKey, const std::string &text, std::string &out) const
{
  // Refused here because the int32 cast below would wrap: 3 GiB of text would become a negative
  // length.
  if (text.size() > std::size_t(INT32_MAX))
    return false;
  return encryptBuffer(hexKey, text.data(), std::int32_t(text.size()), out);
}

bool KXShareEnvironment::encryptForOwner(const std::string &text, std::string &out) const
{
  if (options.has(kmoNoEncryption)) {
    out = text;
    return true;
  }
  return Crypto::encryptECIES(userPublicKey, text, out);
}

// ---- the manager ----

KXManager::KXManager(KXManagerOptions options, KXManagerContext context)
    : context_(std::move(context)), options_(options), handle_(std::make_shared<Handle>())
{
  handle_->manager = this;
  // A sign-in is kept in the state file, which is read only up to a small size: one that
  // could not be kept there whole is refused like a malformed answer.
  auth_.setHubURLCheck(hubURLFitsInfoStorage);
  // A context whose clock or sleeper was set to null falls back to the system ones, so later calls
  // never dereference null.
  if (!context_.clock)
    context_.clock = systemClock();
  if (!context_.sleeper)
    context_.sleeper = systemSleeper();
}

KXManager::~KXManager()
{
  // The handle is cleared first, so a notification arriving during or after destruction finds no
  // manager; only then can setStatus raise onStatusChange.
  handle_->manager = nullptr;
  setStatus(kxmsNone);
}

std::string KXManager::infoStorageName() const
{
  return context_.configFolder + ".storage";
}

void KXManager::setStatus(KXManagerStatus value)
{
  // exchange returns the old value, so setting kxmsReady twice raises onStatusChange once.
  if (status_.exchange(value) == value)
    return;
  if (onStatusChange)
    onStatusChange(*this);
}

bool KXManager::isStorageValid()
{
  return loadInfo(true);
}

bool KXManager::loadInfo(bool checkOnly)
{
  return loadInfoState(checkOnly) == InfoLoad::valid;
}

InfoLoad KXManager::loadInfoState(bool checkOnly)
{
  // No secret box yields storeUnavailable, which prepare() treats as a file to keep.
  if (!context_.secretBox)
    return InfoLoad::storeUnavailable;
  KXManagerInfoStorage info;
  StateFileNotices notices;
  const InfoLoad load =
      readInfoStorage(infoStorageName(), *context_.secretBox, info, &notices, context_.configFolderLevels);
  report(notices);
  // A check-only read stops here, so isStorageValid() changes neither auth_'s key nor deviceID_.
  if (load != InfoLoad::valid || checkOnly)
    return load;
  try {
    // A stored key that does not parse makes the whole file invalid, which prepare() then deletes.
    auth_.setPrivateKey(Crypto::privateKeyFromHex(info.privateKey));
  } catch (const CryptoError &) {
    return InfoLoad::invalid;
  }
  // An empty stored hub URL falls back to the shortener hub from the settings.
  auth_.setHubURL(info.hubUrl.empty() ? context_.settings.shortenerHubURL : info.hubUrl);
  deviceID_ = info.deviceID;
  return InfoLoad::valid;
}

bool KXManager::saveInfo()
{
  if (!context_.secretBox || auth_.privateKey().isNull())
    return false;
  KXManagerInfoStorage info;
  info.version = KXShareVersion;
  info.privateKey = Crypto::privateKeyToHex(auth_.privateKey());
  info.deviceID = deviceID_;
  info.hubUrl = auth_.hubURL();
  StateFileNotices notices;
  const bool written =
      writeInfoStorage(infoStorageName(), *context_.secretBox, info, &notices, context_.configFolderLevels);
  report(notices);
  return written;
}

bool KXManager::deleteInfo()
{
  StateFileNotices notices;
  const bool removed = removeInfoStorage(infoStorageName(), &notices, context_.configFolderLevels);
  report(notices);
  return removed;
}

// The one rule for what the user hears: a check, a load, a save and a delete each meet
// the same refused folder or file, and one line says it.
void KXManager::report(const StateFileNotices &notices)
{
  for (const std::string &line : notices) {
    bool said = false;
    {
      std::lock_guard lock(reportMutex_);
      // insert reports false in .second when the line is already in the set, so each line is said
      // once per attempt. The callback runs outside the lock, so a callback that itself leads to a
      // report does not block on reportMutex_.
      said = !saidInAttempt_.insert(line).second;
    }
    if (!said && context_.report)
      context_.report(line);
  }
}

void KXManager::beginSignInAttempt()
{
  std::lock_guard lock(reportMutex_);
  saidInAttempt_.clear();
}

void KXManager::signOut()
{
  deleteInfo();
}

KXErrorKind KXManager::prepare()
{
  KXErrorKind result;
  // A full read: on success auth_ now holds the stored key and hub URL that connect() uses.
  const InfoLoad load = loadInfoState(false);
  if (load == InfoLoad::valid) {
    result = connect();
  } else {
    // A file whose key store cannot be asked now is kept: it may open again in a later
    // session, and a new sign-in replaces it anyway. A refused folder is left alone.
    if (load != InfoLoad::storeUnavailable && load != InfoLoad::folderRefused)
      deleteInfo();
    result = kekNeedAuthentication;
    setStatus(kxmsNeedAuthentication);
    // Each sign-in request gets a new device ID and transit key; transitKey_ also makes
    // signInWaiting() true until a response succeeds.
    deviceID_ = Crypto::fillRandomHex(4);
    transitKey_ = Crypto::generatePrivateKey();
    const std::string url =
        auth_.makeAuthRequestURL(context_.settings.redirectURI, context_.settings.manifestURI,
                                 context_.settings.appOrigin, transitKey_, "kxv", std::to_string(KXShareVersion));
    if (onSignInRequest)
      onSignInRequest(*this, url);
  }
  // prepared_ is true only when connect() returned kekNone; the sign-in path always leaves it
  // false.
  prepared_ = result == kekNone;
  return result;
}

KXErrorKind KXManager::connect()
{
  // The old provider is freed here unless a running share still holds its shared_ptr.
  provider_.reset();
  provider_ = createProvider(false);
  // Only a Gaia hub needs a connect; a failure returns before the shortener is made, so the status
  // does not become ready.
  if (auto *gaia = dynamic_cast<KXGaiaProvider *>(provider_.get())) {
    if (!gaia->hub().connect())
      return kekUnavailableProvider;
  }
  linkShortener_.reset();
  linkShortener_ = std::make_shared<KXLinkShortener>(context_.settings.shortenerHubURL, context_.sleeper);
  const KXErrorKind result = linkShortener_->connect();
  // kxmsReady needs both the user's provider and the shortener connected.
  if (result == kekNone)
    setStatus(kxmsReady);
  return result;
}

KXErrorKind KXManager::handleAuthResponse(const std::string &token)
{
  KXErrorKind result = authResultToErrorKind(auth_.handleAuthResponse(token, transitKey_));
  // On failure the transit key is kept, so a later correct response to the same request can still
  // succeed.
  if (result != kekNone)
    return result;
  // The transit key answers one sign-in only: a replayed response is refused.
  transitKey_ = ECPrivateKey();
  // The sign-in is already in auth_ at this point; only its keeping between runs failed.
  if (!saveInfo())
    result = kekCanNotMakeStorageFile;
  return result;
}

std::shared_ptr<KXProvider> KXManager::createProvider(bool forShare)
{
  // A share's provider comes from the environment snapshot, so it gets a fresh key rather than the
  // user's.
  if (forShare)
    return shareEnvironment().createShareProvider();
  if (options_.has(kmoLocalStorage))
    return std::make_shared<KXLocalProvider>(
        "User",
        context_.localStorageFolder.empty() ? KXLocalProvider::defaultStorageFolder() : context_.localStorageFolder,
        context_.sleeper);
  const std::string &hub = options_.has(kmoTestHub) ? context_.settings.testHubURL : auth_.hubURL();
  return createGaiaProvider(hub, auth_.privateKey(), context_.sleeper);
}

KXShareEnvironment KXManager::shareEnvironment() const
{
  // Copying the shared_ptrs is what keeps the provider, shortener and history numbers alive for a
  // share thread after a reconnect.
  KXShareEnvironment env;
  env.options = options_;
  env.settings = context_.settings;
  env.userProvider = provider_;
  env.linkShortener = linkShortener_;
  env.userPrivateKey = auth_.privateKey();
  env.userPublicKey = auth_.publicKey();
  env.userHubURL = auth_.hubURL();
  env.deviceID = deviceID_;
  env.tempFolder = context_.tempFolder;
  env.localStorageFolder = context_.localStorageFolder;
  env.clock = context_.clock;
  env.sleeper = context_.sleeper;
  env.historyNumbers = historyNumbers_;
  return env;
}

bool KXManager::encryptBuffer(const std::string &hexKey, const void *data, std::int32_t len, std::string &out) const
{
  // Going through the environment makes kmoNoEncryption and the user's public key apply exactly as
  // they do in share threads.
  return shareEnvironment().encryptBuffer(hexKey, data, len, out);
}

bool KXManager::encryptText(const std::string &hexKey, const std::string &text, std::string &out) const
{
  return shareEnvironment().encryptText(hexKey, text, out);
}

bool KXManager::encryptForOwner(const std::string &text, std::string &out) const
{
  return shareEnvironment().encryptForOwner(text, out);
}

int KXManager::share(const std::shared_ptr<KXShareRequest> &request)
{
  if (!request || status() != kxmsReady || request->started())
    return -1;
  // A share started a moment ago may not have sent its first notification yet, so the
  // status still reads ready: it must finish before another starts.
  if (const auto current = currentRequest_.lock()) {
    const KXShareState state = current->share().state();
    // A cancelled, stopped or finished current request no longer blocks a new one.
    if (current->started() && !current->cancelled() && state != kssStoped && state != kssFinished)
      return -1;
  }
  startShare(request);
  return 0;
}

void KXManager::startShare(const std::shared_ptr<KXShareRequest> &request)
{
  currentRequest_ = request;
  if (onUploadChange)
    onUploadChange(*this, request);
  request->start(shareEnvironment(), handle_);
}

void KXManager::requestChanged(const std::shared_ptr<KXShareRequest> &request)
{
  const KXShareState state = request->share().state();
  // Compares control blocks, not pointers, so no lock() of the weak pointer is needed; an expired
  // current request matches nothing.
  const bool current =
      !currentRequest_.owner_before(request) && !request.owner_before(currentRequest_) && !currentRequest_.expired();
  // Notifications of deletion states pass for any request; every other state only for the current
  // one.
  if (!current && state != kssDeleting && state != kssDeletingFailed && state != kssDeletingFinished)
    return;
  switch (state) {
  case kssInitializing:
    setStatus(kxmsStartingUpload);
    break;
  case kssRunning:
    setStatus(kxmsUploading);
    break;
  case kssStoped:
    // With an error, status passes through kxmsUploadError, raising onStatusChange, and then
    // returns to kxmsReady so another share can start.
    if (request->share().error() != kekNone)
      setStatus(kxmsUploadError);
    setStatus(kxmsReady);
    break;
  case kssFinished:
    setStatus(kxmsReady);
    break;
  default:
    break;
  }
  if (onUploadChange)
    onUploadChange(*this, request);
}

std::string KXManager::getShareLink(KXShare &share) const
{
  if (share.error() != kekNone)
    return {};
  const std::string &base =
      options_.has(kmoTestHub) ? context_.settings.testShareLinkBase : context_.settings.shareLinkBase;
  const std::string shortURL = share.shortURL();
  // The short link wins; when shortening gave empty text, the long payload follows the base
  // instead.
  return base + (shortURL.empty() ? share.getLinkPayload() : shortURL);
}

}  // namespace inkory
