#include "app/sign_in_flow.h"

#include "platform/main_thread.h"
#include "platform/process_quit.h"
#include "platform/url_opener.h"
#include "ui/kx_label.h"
#include "ui/welcome_form.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

namespace inkory {
namespace {

// Workers whose thread has not ended, for tests and for the wait at quit.
std::mutex g_workersMutex;
std::condition_variable g_workersChanged;
int g_workers = 0;

// Notified under the lock: once the count is zero a waiter may return and main() go on
// into the static destructors, so nothing here may touch these after the unlock.
void countWorker(int change)
{
  std::lock_guard lock(g_workersMutex);
  g_workers += change;
  g_workersChanged.notify_all();
}

// A begins with the prefix, letters a-z compared without regard to case, everything else
// exactly.
bool startsWithFolded(const QString &text, const QString &prefix)
{
  if (text.size() < prefix.size())
    return false;
  for (qsizetype i = 0; i < prefix.size(); ++i) {
    char16_t a = text[i].unicode();
    char16_t b = prefix[i].unicode();
    if (a >= u'A' && a <= u'Z')
      a = char16_t(a - u'A' + u'a');
    if (b >= u'A' && b <= u'Z')
      b = char16_t(b - u'A' + u'a');
    if (a != b)
      return false;
  }
  return true;
}

QString signInFailedText(KXErrorKind kind)
{
  return QStringLiteral("Sorry, we couldn't log you in. (e%1)").arg(int(kind) + 100);
}

// Runs fn with the flow on the main thread while the worker waits. Throws MainThreadGone
// when the main loop or the flow is gone, and whatever fn throws.
template <class Fn>
void handOver(const std::weak_ptr<SignInFlow *> &self, Fn &&fn)
{
  runOnMainAndWait([&] {
    const auto flow = self.lock();
    if (!flow || !*flow)
      throw MainThreadGone();  // the window is gone: nobody to report to
    fn(**flow);
  });
}

}  // namespace

SignInFlow::SignInFlow(std::shared_ptr<KXManager> manager, ShareStatus &status, QWidget *mainWindow,
                       std::function<bool()> shareUnderWay, std::shared_ptr<Sleeper> sleeper)
    : manager_(std::move(manager)), status_(status), mainWindow_(mainWindow), shareUnderWay_(std::move(shareUnderWay)),
      sleeper_(sleeper ? std::move(sleeper) : systemSleeper()), self_(std::make_shared<SignInFlow *>(this))
{
  // The manager asks for a sign-in page from inside prepare, on a worker: the page opens
  // on the main thread while that worker waits.
  std::weak_ptr<SignInFlow *> self = self_;
  manager_->onSignInRequest = [self](KXManager &, const std::string &url) {
    runOnMainAndWait([&] {
      if (const auto flow = self.lock(); flow && *flow)
        (*flow)->managerOpenURL(url);
    });
  };
}

SignInFlow::~SignInFlow()
{
  *self_ = nullptr;
}

int SignInFlow::runningWorkers()
{
  std::lock_guard lock(g_workersMutex);
  return g_workers;
}

bool SignInFlow::waitForWorkers(std::chrono::milliseconds timeout)
{
  std::unique_lock lock(g_workersMutex);
  return g_workersChanged.wait_for(lock, timeout, [] { return g_workers == 0; });
}

// ---- workers ----

void SignInFlow::launch(Work work, std::function<void()> body)
{
  countWorker(+1);
  try {
    std::thread([body = std::move(body)]() mutable {
      try {
        body();
      } catch (...) {
        // The main loop or the window is gone, or a completion refused to go on
        // ("Invalid Ready", "Invalid Authenticate"): this worker ends here.
      }
      // What the work held (the manager, perhaps its last owner) goes before the count
      // falls: the program's end goes on as soon as it does.
      body = nullptr;
      countWorker(-1);
    }).detach();
  } catch (...) {
    countWorker(-1);
    throw;
  }
  work_ = work;
}

// A manager call on a worker. When it throws (a platform failure, or the main loop gone
// while it handed a sign-in page over), the flow first hears that this work is over, so
// that a later click can start anew; then the exception ends the worker.
template <class Call>
auto SignInFlow::managerCall(const Self &self, Call &&call)
{
  try {
    return call();
  } catch (...) {
    try {
      handOver(self, [](SignInFlow &flow) { flow.workAborted(); });
    } catch (...) {
    }
    throw;
  }
}

void SignInFlow::check(Origin origin)
{
  const Self self = self_;
  launch(origin == Origin::signInButton ? Work::signIn : Work::check,
         [self, origin, manager = manager_, sleeper = sleeper_] {
           const bool valid = managerCall(self, [&] { return manager->isStorageValid(); });
           bool restore = false;
           handOver(self, [&](SignInFlow &flow) { restore = flow.storageChecked(valid, origin); });
           // The welcome window's sign-in goes on without a stored sign-in: a new one.
           if (restore || origin == Origin::signInButton)
             prepareAttempts(self, manager, sleeper, !restore);
         });
}

void SignInFlow::prepareAttempts(const Self &self, const std::shared_ptr<KXManager> &manager,
                                 const std::shared_ptr<Sleeper> &sleeper, bool signInRequest)
{
  for (;;) {
    const KXErrorKind result = managerCall(self, [&] { return manager->prepare(); });
    bool again = false;
    handOver(self, [&](SignInFlow &flow) { again = flow.prepareDone(result, signInRequest); });
    if (!again)
      return;
    signInRequest = false;
    sleeper->sleepMs(kPrepareRetryPauseMs);
    // At quit the hubs are no longer asked: the worker ends for the program's end.
    if (ProcessQuit::underWay())
      return;
  }
}

// ---- completions on the main thread, while the worker waits ----

bool SignInFlow::storageChecked(bool valid, Origin origin)
{
  if (valid) {
    // A sign-in click that finds the stored sign-in usable again needs no new sign-in.
    if (origin == Origin::signInButton)
      closeWelcome();
    status_.setState(kxsPreparing);
    work_ = Work::prepare;
    return true;
  }
  if (origin == Origin::signInButton)
    return false;  // the worker goes on to ask for a new sign-in
  work_ = Work::none;
  if (origin == Origin::prepare) {
    // From the event loop: the welcome window's modal loop must not keep this worker.
    std::weak_ptr<SignInFlow *> self = self_;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [self] {
          if (const auto flow = self.lock(); flow && *flow)
            (*flow)->showWelcome();
        },
        Qt::QueuedConnection);
  }
  return false;
}

bool SignInFlow::prepareDone(KXErrorKind result, bool signInRequest)
{
  const bool last = result == kekNone || result == kekNeedAuthentication;
  if (last)
    work_ = Work::none;  // this was the worker's last attempt
  // Only now that no worker runs can the browser's answer be checked.
  if (!signInPage_.empty())
    openUrl(std::exchange(signInPage_, std::string()));
  // The welcome window's sign-in opened the sign-in page: the browser's answer goes on,
  // as part of the same try.
  if (signInRequest && result == kekNeedAuthentication) {
    answerAwaited_ = true;
    return false;
  }
  if (result != kekNone) {
    if (signInRequest) {
      // The stored sign-in loaded after all and the hub did not answer: from here on
      // this is a prepare like any other, retried.
      status_.setState(kxsPreparing);
      work_ = Work::prepare;
    }
    showWelcomeText(signInFailedText(result));
    status_.addError(result);
    return !last;
  }
  status_.clearFailedAttempts();
  status_.becomeReady();
  closeWelcome();
  return false;
}

void SignInFlow::authenticateDone(KXErrorKind result)
{
  work_ = Work::none;
  if (result != kekNone) {
    status_.addError(result);
    showWelcomeText(signInFailedText(result));
    if (WelcomeForm *welcome = welcomeForm())
      welcome->signInButton()->setEnabled(true);
    return;
  }
  // A success leaves only "no connection": the kinds of earlier failed attempts (and of
  // the sign-in need) would otherwise stop the sign-in at its consistency check.
  status_.clearFailedAttempts();
  signedIn();
}

void SignInFlow::signedIn()
{
  status_.checkSignedIn();
  closeWelcome();
  showMainWindow();
  prepare();
}

void SignInFlow::workAborted()
{
  work_ = Work::none;
  signInPage_.clear();
}

void SignInFlow::managerOpenURL(const std::string &url)
{
  status_.setState(kxsWaitingForAuthenticationResponse);
  // Asked for by a worker's prepare: the page opens when that attempt is done, so that
  // a quick answer never finds the worker still running and is not dropped.
  if (busy())
    signInPage_ = url;
  else
    openUrl(url);
}

// ---- what the main thread starts ----

void SignInFlow::start()
{
  if (!busy())
    check(Origin::start);
}

void SignInFlow::prepare()
{
  if (!busy())
    check(Origin::prepare);
}

void SignInFlow::signInClicked()
{
  if (busy() || shareUnderWay_())
    return;
  manager_->beginSignInAttempt();
  answerAwaited_ = false;
  check(Origin::signInButton);
}

void SignInFlow::instanceParamsReceived(const QStringList &params)
{
  if (params.size() == 1)
    handleSignInURL(params.front());
}

bool SignInFlow::handleSignInURL(const QString &url)
{
  const QString prefix = QLatin1String(kSignInURLPrefix);
  if (!startsWithFolded(url, prefix)) {
    authResponse_.clear();
    return false;
  }
  // One manager call at a time; and an answer nobody asked for in this run (a stray or
  // replayed link) is not checked at all. No worker runs when the waiting sign-in is read.
  if (busy() || shareUnderWay_() || !manager_->signInWaiting())
    return true;
  if (WelcomeForm *welcome = welcomeForm())
    welcome->stayAboveAll();
  authResponse_ = url.right(url.size() - prefix.size());
  // The answer to the page that a click's try opened belongs to that try; any other is a
  // try of its own.
  if (!std::exchange(answerAwaited_, false))
    manager_->beginSignInAttempt();
  authenticate();
  return true;
}

void SignInFlow::authenticate()
{
  status_.setState(kxsAuthenticating);
  if (WelcomeForm *welcome = welcomeForm())
    welcome->signInButton()->setEnabled(false);
  showWelcomeText(QStringLiteral("Authenticating..."));
  const Self self = self_;
  launch(Work::authenticate, [self, manager = manager_, token = authResponse_.toStdString()] {
    const KXErrorKind result = managerCall(self, [&] { return manager->handleAuthResponse(token); });
    handOver(self, [&](SignInFlow &flow) { flow.authenticateDone(result); });
  });
}

void SignInFlow::showWelcome()
{
  if (welcomeForm())
    return;
  const bool checking = work_ == Work::authenticate;
  if (!checking)
    status_.setState(kxsNeedAuthentication);
  std::weak_ptr<SignInFlow *> self = self_;
  // Without a parent, so that it has a taskbar entry of its own; exec() makes it modal
  // over the whole program.
  auto *welcome = new WelcomeForm([self] {
    if (const auto flow = self.lock(); flow && *flow)
      (*flow)->signInClicked();
  });
  // Made while an answer is checked: as if it had been open when the check began.
  if (checking) {
    welcome->signInButton()->setEnabled(false);
    showWelcomeText(QStringLiteral("Authenticating..."));
  }
  welcome->exec();
  delete welcome;
  showMainWindow();
}

void SignInFlow::showWelcomeText(const QString &text)
{
  if (!welcomeForm())
    return;
  if (KXLabel *label = welcomeErrorLabel()) {
    label->setText(text);
    label->setVisible(true);
  }
}

void SignInFlow::closeWelcome()
{
  if (WelcomeForm *welcome = welcomeForm())
    welcome->close();
}

void SignInFlow::showMainWindow()
{
  if (!mainWindow_)
    return;
  mainWindow_->show();
  mainWindow_->raise();
  mainWindow_->activateWindow();
}

}  // namespace inkory
