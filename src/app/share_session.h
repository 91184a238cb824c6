#pragma once
// ShareSession: the program's sharing, behind the main window's Share button. It keeps
// the window's model of sign-in and sharing (state, error kinds, status glyph), runs the
// Share command (re-copy of a link, or a private copy of the flattened image handed to
// the engine), turns the engine's notifications into clipboard, balloons and glyphs, and
// drives the sign-in: the welcome window, the sign-in answer handed over by a second
// instance, the response check and the prepare step on worker threads.
//
// Ownership: the application makes one session for the main window and keeps it until the
// window is gone. The manager is shared with the session's worker threads, which never
// touch the session after it is destroyed (their hand-overs find it gone and end).
// Threads: every member runs on the main thread; workers run one manager call each and
// hand their completion to the main thread with runOnMainAndWait.

#include "editor/share_status.h"
#include "editor/share_target.h"
#include "platform/clock.h"
#include "platform/notifier.h"
#include "sharing/kx_manager.h"
#include "sharing/kx_share_request.h"

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <memory>
#include <optional>
#include <string>

namespace inkory {

inline constexpr const char *kSignInURLPrefix = "ostrelinkory://signin/?authResponse=";

// The private folder for the copies handed to the engine: "copies/" in the manager's
// private temporary folder; empty when the manager has none (a share then stops).
std::string copiesFolderFor(const KXManagerContext &context);

class ShareSession final : public ShareTarget {
public:
  // mainWindow is shown and brought to the front after a sign-in; copiesFolder is the
  // private folder (created 0700 when missing) that receives the copies to share.
  ShareSession(std::shared_ptr<KXManager> manager, Notifier &notifier, QWidget *mainWindow, std::string copiesFolder,
               std::shared_ptr<Clock> clock = systemClock(), std::shared_ptr<Sleeper> sleeper = systemSleeper());
  ~ShareSession() override;
  ShareSession(const ShareSession &) = delete;
  ShareSession &operator=(const ShareSession &) = delete;

  // At start-up: prepares in the background when a stored sign-in passes its check.
  void start();

  // ---- the window's seam ----
  void shareClicked(const ShareDocument &document) override;
  ShareDisplay tick() override;
  void signOut() override;

  // ---- the sign-in ----
  // What a second instance handed over: one item is a candidate sign-in URL.
  void instanceParamsReceived(const QStringList &params);
  // True when url is a sign-in URL (prefix compared with a-z folded only). It is checked
  // only while the manager waits for an answer and no check, prepare or share runs;
  // otherwise it is dropped.
  bool handleSignInURL(const QString &url);
  // Restores the sign-in on a worker (retried every second until it succeeds or a
  // sign-in is needed), or shows the welcome window when there is nothing to restore.
  void prepare();
  // The welcome window, modally; returns when it closes.
  void showWelcome();

  // ---- what tests and the window read ----
  const ShareStatus &status() const { return status_; }
  ShareStatus &status() { return status_; }
  KXManager &manager() { return *manager_; }
  const std::shared_ptr<KXShareRequest> &shareRequest() const { return shareRequest_; }
  const QString &shareLink() const { return shareLink_; }
  const QString &shareFileName() const { return shareFileName_; }
  const QString &caption() const { return caption_; }
  bool prepareRunning() const { return prepareRunning_; }
  bool authenticateRunning() const { return authRunning_; }
  const QString &authResponse() const { return authResponse_; }

private:
  void shareImage(const ShareDocument &document);
  void managerShareStateChanged(const std::shared_ptr<KXShareRequest> &request);
  void uploadStarted();
  void uploadFailed();
  void uploadFinished();
  void setShareButtonUploading();
  void setShareButtonIdle();
  void showNotification(const QString &title, const QString &text);
  QString linkCopiedText() const;
  void authenticate();
  void authenticateDone(KXErrorKind result);
  void signedIn();
  void prepareDone(KXErrorKind result);
  void managerOpenURL(const std::string &url);
  void showMainWindow();

  std::shared_ptr<KXManager> manager_;
  Notifier &notifier_;
  QPointer<QWidget> mainWindow_;
  std::string copiesFolder_;
  std::shared_ptr<Clock> clock_;
  std::shared_ptr<Sleeper> sleeper_;
  // Lets workers and notifications find out that the session is gone.
  std::shared_ptr<ShareSession *> self_;

  ShareStatus status_;
  std::shared_ptr<KXShareRequest> shareRequest_;
  QString documentFileName_;  // the document of the last Share command
  QString shareFileName_;
  QString shareLink_;
  QString caption_;
  std::optional<std::uint64_t> sharedRevision_;  // a share of this revision was accepted
  QString sharedDocument_;
  bool prepareRunning_ = false;
  bool authRunning_ = false;
  QString authResponse_;
  KXErrorKind authResult_ = kekNone;
  KXErrorKind prepareResult_ = kekNone;
};

}  // namespace inkory
