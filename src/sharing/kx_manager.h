#pragma once
// KXManager: the one object through which the program shares. It holds the signed-in
// identity, keeps it between runs in the state file, runs the sign-in (prepare, then the
// response check), owns the user's storage provider and the link shortener, starts share
// requests on threads of their own and turns their notifications into its status.
//
// Ownership: the program makes one manager for the life of the process. The user's
// provider and the shortener are held by std::shared_ptr: a running share keeps the ones
// it started with, so a later connect never frees what a share thread uses. A share
// request is held by its owner and by its thread (see KXShareRequest).
//
// Threads: prepare and handleAuthResponse run on the caller's thread (the main thread or
// one worker of the main window), never two at once and never during a share; share,
// getShareLink and requestChanged run on the main thread. status() may be read anywhere.

#include "identity/blockstack.h"
#include "platform/clock.h"
#include "platform/user_secret_box.h"
#include "sharing/kx_link_shortener.h"
#include "sharing/kx_provider.h"
#include "sharing/kx_records.h"
#include "sharing/kx_settings.h"
#include "sharing/kx_state_file.h"
#include "sharing/kx_types.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>

namespace inkory {

class KXShareRequest;

// What a manager needs from its surroundings; tests point every field somewhere of their own.
struct KXManagerContext {
  KXSettings settings;
  std::string configFolder;  // holds ".storage"; trailing separator
  std::string tempFolder;    // private folder for compressed copies; trailing separator
  std::shared_ptr<UserSecretBox> secretBox;
  std::shared_ptr<Clock> clock = systemClock();
  std::shared_ptr<Sleeper> sleeper = systemSleeper();
  std::string localStorageFolder;  // for kmoLocalStorage; empty: the executable's folder + "Storage/"
  // How many of configFolder's last folders are the program's own and held to the data
  // folder's rule (PrivateDataFolder): 1 unless the context says so; the program's, 2.
  int configFolderLevels = 1;
  // Told what the user should hear of the state file's work (its folder refused, the state
  // or key file refused or narrowed), one line each, on the caller's thread of that work,
  // as the manager's report rule lets it through: the program says it on standard error.
  // May be empty.
  std::function<void(const std::string &line)> report;
};

// The program's context: process settings, the per-user configuration folder, the
// private temporary folder, the platform's secret box, and reports on standard error.
KXManagerContext defaultManagerContext(const std::string &configFolder);

// Numbers the share history records of one manager. A record is named by the second it
// is written in, yet two shares can end within one second, and a record written under a
// name already used replaces the earlier one: the user's only copy of that share's keys.
// So a number is never given twice. Thread-safe: every share thread of the manager asks
// the same instance.
class KXHistoryNumbers {
public:
  // nowSeconds, or the last number given plus one when that is larger.
  std::int64_t next(std::int64_t nowSeconds);

private:
  std::atomic<std::int64_t> last_{kNone};
  static constexpr std::int64_t kNone = INT64_MIN;
};

// What a share thread takes from the manager when it starts: it never reads the manager
// again, so signing in again or reconnecting cannot pull anything from under it.
struct KXShareEnvironment {
  KXManagerOptions options;
  KXSettings settings;
  std::shared_ptr<KXProvider> userProvider;
  std::shared_ptr<KXLinkShortener> linkShortener;
  ECPrivateKey userPrivateKey;
  ECPublicKey userPublicKey;
  std::string userHubURL;
  std::string deviceID;
  std::string tempFolder;
  std::string localStorageFolder;
  std::shared_ptr<Clock> clock;
  std::shared_ptr<Sleeper> sleeper;
  std::shared_ptr<KXHistoryNumbers> historyNumbers;  // the manager's; null: the current second

  // A provider for a share: a fresh random key on the user's hub (or the test hub, or a
  // local folder of 16 random upper-case hex characters).
  std::shared_ptr<KXProvider> createShareProvider() const;
  // AES-256-CBC, random IV first, under a 64-hex key; a plain copy with kmoNoEncryption.
  bool encryptBuffer(const std::string &hexKey, const void *data, std::int32_t len, std::string &out) const;
  bool encryptText(const std::string &hexKey, const std::string &text, std::string &out) const;
  // ECIES to the user's own public key; a plain copy with kmoNoEncryption.
  bool encryptForOwner(const std::string &text, std::string &out) const;
};

class KXManager {
public:
  using StatusChangeEvent = std::function<void(KXManager &sender)>;
  using SignInRequestEvent = std::function<void(KXManager &sender, const std::string &url)>;
  using ShareNotifyEvent = std::function<void(KXManager &sender, const std::shared_ptr<KXShareRequest> &request)>;

  // Status kxmsNone, not prepared; nothing is read or connected yet.
  KXManager(KXManagerOptions options, KXManagerContext context);
  // Sets kxmsNone (raising onStatusChange on a change); running shares go on alone.
  ~KXManager();
  KXManager(const KXManager &) = delete;
  KXManager &operator=(const KXManager &) = delete;

  KXManagerOptions options() const { return options_; }
  KXManagerStatus status() const { return status_.load(); }
  BlockStack &auth() { return auth_; }
  const BlockStack &auth() const { return auth_; }
  bool prepared() const { return prepared_; }
  std::shared_ptr<KXProvider> provider() const { return provider_; }
  std::shared_ptr<KXLinkShortener> linkShortener() const { return linkShortener_; }
  const std::string &deviceID() const { return deviceID_; }
  const KXManagerContext &context() const { return context_; }
  // configFolder + ".storage".
  std::string infoStorageName() const;
  // The check-only read of the state file.
  bool isStorageValid();
  // A sign-in request made in this run has not been answered successfully yet.
  bool signInWaiting() const { return !transitKey_.isNull(); }
  // The user tries to sign in (a Sign-in click, or a received answer that is no part of
  // such a try): each line already said is said once more, then again not until the next
  // try. Before the first try, each line is said once (the start's).
  void beginSignInAttempt();

  StatusChangeEvent onStatusChange;
  SignInRequestEvent onSignInRequest;
  ShareNotifyEvent onUploadChange;

  // Restores the sign-in from the state file and connects (kekNone, kekUnavailableProvider,
  // kekUnavailableShortenerProvider), or starts a new sign-in: kekNeedAuthentication after
  // raising onSignInRequest with the sign-in page URL. Platform exceptions pass through.
  KXErrorKind prepare();
  // Checks a sign-in response against the waiting sign-in and writes the state file:
  // kekNone, a mapped check failure (15-21), or kekCanNotMakeStorageFile. The transit key
  // is used once: a success forgets it. A response whose hub URL would not fit the state
  // file (hubURLFitsInfoStorage) is kekInvalidResponse and changes nothing.
  KXErrorKind handleAuthResponse(const std::string &token);
  // Starts the request on a thread of its own: 0; -1 (nothing happens) unless the status
  // is kxmsReady and no started request is still running.
  int share(const std::shared_ptr<KXShareRequest> &request);
  // The share's link; empty while the share has an error.
  std::string getShareLink(KXShare &share) const;
  // Deletes the state file only.
  void signOut();

  // A notification of a started request (main thread): status, then onUploadChange.
  void requestChanged(const std::shared_ptr<KXShareRequest> &request);
  // A new provider for the user's storage or for a share; the caller owns it.
  std::shared_ptr<KXProvider> createProvider(bool forShare);
  // What a share thread starting now works with.
  KXShareEnvironment shareEnvironment() const;

  bool encryptBuffer(const std::string &hexKey, const void *data, std::int32_t len, std::string &out) const;
  bool encryptText(const std::string &hexKey, const std::string &text, std::string &out) const;
  bool encryptForOwner(const std::string &text, std::string &out) const;

  // The state file: full or check-only read, write, delete. A folder that breaks the data
  // folder's rule is neither read, written nor emptied, and is reported.
  bool loadInfo(bool checkOnly);
  bool saveInfo();
  bool deleteInfo();

  static KXErrorKind authResultToErrorKind(int code) { return inkory::authResultToErrorKind(code); }

  // Lets a request's notification find its manager; cleared when the manager goes.
  struct Handle {
    KXManager *manager = nullptr;
  };

private:
  KXErrorKind connect();
  InfoLoad loadInfoState(bool checkOnly);
  void report(const StateFileNotices &notices);
  void startShare(const std::shared_ptr<KXShareRequest> &request);
  void setStatus(KXManagerStatus value);

  KXManagerContext context_;
  std::string deviceID_;
  std::shared_ptr<KXLinkShortener> linkShortener_;
  KXManagerOptions options_;
  bool prepared_ = false;
  std::shared_ptr<KXProvider> provider_;
  BlockStack auth_;
  std::atomic<KXManagerStatus> status_{kxmsNone};
  std::weak_ptr<KXShareRequest> currentRequest_;
  ECPrivateKey transitKey_;
  std::shared_ptr<Handle> handle_;
  std::shared_ptr<KXHistoryNumbers> historyNumbers_ = std::make_shared<KXHistoryNumbers>();
  std::mutex reportMutex_;
  std::set<std::string> saidInAttempt_;  // guarded by reportMutex_
};

}  // namespace inkory
