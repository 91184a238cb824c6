#pragma once
// ShareSession: the program's sharing, behind the main window's Share button. It keeps
// the window's model of sign-in and sharing (state, error kinds, status glyph), runs the
// Share command (re-copy of a link, or a private copy of the flattened image handed to
// the engine) and turns the engine's notifications into clipboard, balloons and glyphs.
// The sign-in that leads to a prepared manager is its SignInFlow's.
//
// Ownership: the application makes one session for the main window and keeps it until the
// window is gone; the session owns its sign-in flow. Threads: every member runs on the
// main thread.

#include "app/sign_in_flow.h"
#include "editor/share_status.h"
#include "editor/share_target.h"
#include "platform/clock.h"
#include "platform/notifier.h"
#include "sharing/kx_manager.h"
#include "sharing/kx_share_request.h"

#include <QString>
#include <QWidget>

#include <memory>
#include <optional>
#include <string>

namespace inkory {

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

  // ---- the window's seam ----
  void shareClicked(const ShareDocument &document) override;
  ShareDisplay tick() override;
  void signOut() override;

  // ---- the sign-in ----
  SignInFlow &signIn() { return signIn_; }

  // ---- what tests and the window read ----
  const ShareStatus &status() const { return status_; }
  ShareStatus &status() { return status_; }
  KXManager &manager() { return *manager_; }
  const std::shared_ptr<KXShareRequest> &shareRequest() const { return shareRequest_; }
  const QString &shareLink() const { return shareLink_; }
  const QString &shareFileName() const { return shareFileName_; }
  const QString &caption() const { return caption_; }
  bool uploading() const;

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

  std::shared_ptr<KXManager> manager_;
  Notifier &notifier_;
  std::string copiesFolder_;
  std::shared_ptr<Clock> clock_;
  // Lets notifications find out that the session is gone.
  std::shared_ptr<ShareSession *> self_;

  ShareStatus status_;
  std::shared_ptr<KXShareRequest> shareRequest_;
  QString documentFileName_;  // the document of the last Share command
  QString shareFileName_;
  QString shareLink_;
  QString caption_;
  std::optional<std::uint64_t> sharedRevision_;  // a share of this revision was accepted
  QString sharedDocument_;
  SignInFlow signIn_;  // after status_, which it writes
};

}  // namespace inkory
