#pragma once
// SignInFlow: the main window's side of the sign-in. It decides at start and at a Share
// click whether a stored sign-in can be restored, drives the welcome window and the
// sign-in page, checks the browser's answer handed over by a second instance, and
// restores the sign-in (retried every second while the hub cannot be reached), bringing
// the window's state to ready.
//
// Every manager call, and with it every touch of the keyring and the state file, runs on
// a worker thread of this flow: the window never waits for an unlock prompt. At most one
// worker runs at a time (a storage check, the welcome window's sign-in, an answer check
// or the prepare attempts), so manager operations never overlap; while one runs, a new
// start, Share click, sign-in click or answer does nothing. A worker hands each result to
// the main thread with runOnMainAndWait and ends; no exception leaves it.
//
// Ownership: the share session owns the flow and the window's status it writes. The
// manager is shared with the workers, which find the flow gone at their next hand-over
// and end. Threads: every member runs on the main thread, except runningWorkers and
// waitForWorkers, which any thread may call.

#include "editor/share_status.h"
#include "platform/clock.h"
#include "sharing/kx_manager.h"

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace inkory {

inline constexpr const char *kSignInURLPrefix = "ostrelinkory://signin/?authResponse=";
// The pause between two prepare attempts of one worker.
inline constexpr int kPrepareRetryPauseMs = 1000;

class SignInFlow {
public:
  // status is the window's model, which the flow moves through the sign-in states;
  // mainWindow is shown and brought to the front after the welcome window; shareUnderWay
  // says whether an upload runs (no manager call may start then).
  SignInFlow(std::shared_ptr<KXManager> manager, ShareStatus &status, QWidget *mainWindow,
             std::function<bool()> shareUnderWay, std::shared_ptr<Sleeper> sleeper = systemSleeper());
  ~SignInFlow();
  SignInFlow(const SignInFlow &) = delete;
  SignInFlow &operator=(const SignInFlow &) = delete;

  // At start-up: prepares in the background when a stored sign-in passes its check;
  // nothing else happens otherwise.
  void start();
  // The Share command without a prepared manager: prepares in the background when a
  // stored sign-in passes its check, else opens the welcome window (once the check has
  // answered, from the event loop).
  void prepare();
  // What a second instance handed over: one item is a candidate sign-in URL.
  void instanceParamsReceived(const QStringList &params);
  // True when url is a sign-in URL (prefix compared with a-z folded only). It is checked
  // only while the manager waits for an answer and no worker or share runs; otherwise it
  // is dropped.
  bool handleSignInURL(const QString &url);
  // The welcome window, modally; returns when it closes. Does nothing while one is open.
  void showWelcome();
  // The welcome window's sign-in picture: when a stored sign-in now passes its check
  // (the key store answers again), the window closes and the sign-in is restored;
  // otherwise a new sign-in starts in the browser.
  void signInClicked();

  // A worker of this flow runs: a storage check, a sign-in, an answer check or a prepare.
  bool busy() const { return work_ != Work::none; }
  bool prepareRunning() const { return work_ == Work::prepare; }
  bool authenticateRunning() const { return work_ == Work::authenticate; }
  const QString &authResponse() const { return authResponse_; }

  // Workers of every flow whose thread has not ended yet. A worker counts as ended only
  // once it has let go of everything its work held, the manager among it.
  static int runningWorkers();
  // Waits until no worker runs, at most timeout; true when none does.
  static bool waitForWorkers(std::chrono::milliseconds timeout);

private:
  enum class Work { none, check, signIn, authenticate, prepare };
  // Who asked for a storage check, which decides what a failed check leads to: nothing at
  // start, the welcome window for a prepare (a Share click, or the prepare that follows a
  // sign-in), a new sign-in for the welcome window's button.
  enum class Origin { start, prepare, signInButton };
  using Self = std::weak_ptr<SignInFlow *>;

  void launch(Work work, std::function<void()> body);
  void check(Origin origin);
  static void prepareAttempts(const Self &self, const std::shared_ptr<KXManager> &manager,
                              const std::shared_ptr<Sleeper> &sleeper, bool signInRequest);
  template <class Call>
  static auto managerCall(const Self &self, Call &&call);

  bool storageChecked(bool valid, Origin origin);
  bool prepareDone(KXErrorKind result, bool signInRequest);
  void authenticate();
  void authenticateDone(KXErrorKind result);
  void signedIn();
  void workAborted();
  void managerOpenURL(const std::string &url);
  void showWelcomeText(const QString &text);
  void closeWelcome();
  void showMainWindow();

  std::shared_ptr<KXManager> manager_;
  ShareStatus &status_;
  QPointer<QWidget> mainWindow_;
  std::function<bool()> shareUnderWay_;
  std::shared_ptr<Sleeper> sleeper_;
  // Lets workers and queued calls find out that the flow is gone.
  std::shared_ptr<SignInFlow *> self_;

  Work work_ = Work::none;
  std::string signInPage_;  // asked for by the running worker, opened at its completion
  QString authResponse_;
  // A Sign-in click's try opened the sign-in page, and its answer has not come yet: that
  // answer is no new try of the user's (what the manager says is said once per try).
  bool answerAwaited_ = false;
};

}  // namespace inkory
