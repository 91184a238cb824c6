// The sign-in behind the Share button: restoring a stored sign-in at start, the welcome
// window and its sign-in, the handed-over answer and its check, the prepare attempts and
// their retries. The key store and the state file are only ever asked on workers, one
// worker at a time, and every path that restores the sign-in ends ready. Real engine,
// local hubs, Qt's main thread; the store can keep a worker waiting as an unlock prompt
// does.
#include "app/support/session_fixture.h"
#include "platform/process_quit.h"

#include <QCoreApplication>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include <gmock/gmock.h>

namespace inkory::test {
namespace {

const QString kBadAnswer = QStringLiteral("AbC.dEf.GhI");  // fails its check: kekInvalidResponse

class SignInFlowTest : public ShareSessionTest {};

TEST_F(SignInFlowTest, AStoredSignInBecomesReadyWithoutAnyWindow)
{
  writeStateFile(userHub->url());
  holding->hold(HoldingSecretBox::opens, 1);  // the check passes; the restore waits in the store
  signIn().start();
  ASSERT_TRUE(waitUntil([&] { return holding->waiting() > 0; }));
  ASSERT_TRUE(waitUntil([&] { return state() == kxsPreparing; }));
  EXPECT_EQ(session->tick().glyph, kShareGlyphPreparing);
  holding->release();
  ASSERT_TRUE(waitUntil([&] { return state() == kxsReady; }));
  EXPECT_FALSE(signIn().busy());
  EXPECT_EQ(welcomeForm(), nullptr);
  EXPECT_EQ(session->tick().glyph, kShareGlyphReady);
  EXPECT_TRUE(opener->urls.empty());
}

TEST_F(SignInFlowTest, AnUnreachableHubIsRetriedEverySecondWithoutEnd)
{
  writeStateFile("http://127.0.0.1:" + std::to_string(userHub->refusedPort()));
  signIn().start();
  ASSERT_TRUE(waitUntil([&] { return shortSleeper->asked().size() >= 3; }));
  EXPECT_TRUE(signIn().prepareRunning());
  EXPECT_EQ(state(), kxsPreparing);
  EXPECT_TRUE(session->status().errors().has(kekUnavailableProvider));
  EXPECT_NE(session->tick().hint.indexOf(QStringLiteral("Error: UnavailableProvider")), -1);
  EXPECT_THAT(shortSleeper->asked(), ::testing::Each(1000));
  // A Share click meanwhile starts nothing: no second worker, no welcome window.
  session->shareClicked(document(1));
  EXPECT_EQ(SignInFlow::runningWorkers(), 1);
  EXPECT_EQ(welcomeForm(), nullptr);
}

// Once the quit has begun, the prepare attempts end after the pause under way, even while
// the main loop still takes their hand-overs: another attempt would only keep the quit
// waiting.
TEST_F(SignInFlowTest, TheQuitEndsThePrepareAttempts)
{
  struct QuitReset {
    ~QuitReset() { ProcessQuit::resetForTests(); }
  } reset;
  writeStateFile("http://127.0.0.1:" + std::to_string(userHub->refusedPort()));
  signIn().start();
  ASSERT_TRUE(waitUntil([&] { return !shortSleeper->asked().empty(); }));
  ProcessQuit::begin();
  EXPECT_TRUE(waitUntil([&] { return SignInFlow::runningWorkers() == 0; }));
}

// The window never waits for the store: wherever a check of the stored sign-in starts, the
// main thread goes on while the store keeps the worker, and the check's answer arrives
// through the event loop once the store lets go.
class StoreCheck;

struct CheckStart {
  const char *name;
  void (StoreCheck::*act)();  // starts the check where this entry point does
  KXState afterwards;
};

void PrintTo(const CheckStart &start, std::ostream *os)
{
  *os << start.name;
}

class StoreCheck : public SignInFlowTest, public ::testing::WithParamInterface<CheckStart> {
public:
  void fromStart()
  {
    holding->hold(HoldingSecretBox::opens);
    signIn().start();
    holdThenRelease();
  }
  void fromShareClick()
  {
    holding->hold(HoldingSecretBox::opens);
    session->shareClicked(document(1));
    holdThenRelease();
  }
  // The store cannot be asked: the welcome window, whose sign-in asks again (and, the
  // store still away, opens the sign-in page).
  void fromSignInButton()
  {
    box->unavailable = true;
    WhenWelcomeOpens click([&](WelcomeForm &welcome) {
      holding->hold(HoldingSecretBox::opens);
      welcome.signInButtonClick();
      holdThenRelease();
      EXPECT_TRUE(waitUntil([&] { return opener->urls.size() == 1u; }));
      welcome.close();
    });
    session->shareClicked(document(1));
    EXPECT_TRUE(waitUntil([&] { return click.ran() && !welcomeForm(); }));
  }

protected:
  // Waits for the store to hold a worker, shows that the event loop still runs, lets go.
  void holdThenRelease()
  {
    ASSERT_TRUE(waitUntil([&] { return holding->waiting() > 0; }));
    bool looped = false;
    QTimer::singleShot(0, [&] { looped = true; });
    EXPECT_TRUE(waitUntil([&] { return looped; }));
    EXPECT_TRUE(signIn().busy());
    holding->release();
  }
};

TEST_P(StoreCheck, RunsOnAWorkerWhileTheWindowGoesOn)
{
  writeStateFile(userHub->url());
  (this->*GetParam().act)();
  EXPECT_TRUE(waitUntil([&] { return state() == GetParam().afterwards; }))
      << "state " << state() << ", prepared " << managerPtr->prepared();
  EXPECT_FALSE(holding->outwaited()) << "the main thread waited for the store";
}

INSTANTIATE_TEST_SUITE_P(From, StoreCheck,
                         ::testing::Values(CheckStart{"Start", &StoreCheck::fromStart, kxsReady},
                                           CheckStart{"ShareClick", &StoreCheck::fromShareClick, kxsReady},
                                           CheckStart{"SignInButton", &StoreCheck::fromSignInButton,
                                                      kxsWaitingForAuthenticationResponse}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(SignInFlowTest, ShareAndSignInDoNothingWhileAnAnswerIsChecked)
{
  EXPECT_EQ(managerPtr->prepare(), kekNeedAuthentication);  // a sign-in waits for its answer
  holding->hold(HoldingSecretBox::seals);                   // the check stays in the store
  EXPECT_TRUE(signIn().handleSignInURL(answerLastSignIn(userHub->url())));
  ASSERT_TRUE(waitUntil([&] { return holding->waiting() > 0; }));

  session->shareClicked(document(1));
  EXPECT_TRUE(signIn().authenticateRunning());
  EXPECT_EQ(SignInFlow::runningWorkers(), 1) << "the click started a worker of its own";
  EXPECT_EQ(state(), kxsAuthenticating);

  // A welcome window made now starts as if it had been open when the check began.
  const std::size_t pages = opener->urls.size();
  WhenWelcomeOpens during([&](WelcomeForm &welcome) {
    EXPECT_FALSE(welcome.signInButton()->isEnabled());
    EXPECT_EQ(welcomeErrorLabel()->text(), QStringLiteral("Authenticating..."));
    EXPECT_FALSE(welcomeErrorLabel()->isHidden());
    welcome.signInButtonClick();  // as a click that slipped through
    EXPECT_EQ(SignInFlow::runningWorkers(), 1);
    EXPECT_EQ(state(), kxsAuthenticating);
    holding->release();
    if (!waitUntil([&] { return !welcome.isVisible(); })) {
      ADD_FAILURE() << "the welcome window stayed open after the sign-in";
      welcome.close();
    }
  });
  signIn().showWelcome();
  EXPECT_TRUE(during.ran());
  ASSERT_TRUE(waitUntil([&] { return state() == kxsReady; }));
  EXPECT_EQ(opener->urls.size(), pages) << "a second sign-in page was opened";
}

// The check at the Share click finds the key store unreachable and opens the welcome
// window; the store answers again before the user clicks its sign-in picture. The click
// restores the stored sign-in on a worker and the window ends ready, so that the next
// click shares.
TEST_F(SignInFlowTest, AKeyStoreThatAnswersAgainWhileTheWelcomeWindowIsOpenEndsReady)
{
  writeStateFile(userHub->url());
  box->unavailable = true;
  WhenWelcomeOpens storeBack([&](WelcomeForm &welcome) {
    box->unavailable = false;
    holding->hold(HoldingSecretBox::opens, 1);  // the check passes; the restore waits in the store
    welcome.signInButtonClick();
    EXPECT_TRUE(waitUntil([&] { return holding->waiting() > 0; }, 30000));
    // Already closed, and the restore is the prepare worker's, as after a sign-in.
    EXPECT_FALSE(welcome.isVisible());
    EXPECT_EQ(state(), kxsPreparing);
    EXPECT_TRUE(signIn().prepareRunning());
    holding->release();
    if (welcome.isVisible())
      welcome.close();
  });
  session->shareClicked(document(1));
  ASSERT_TRUE(waitUntil([&] { return state() == kxsReady; }, 30000))
      << "state " << state() << ", prepared " << managerPtr->prepared();
  EXPECT_TRUE(storeBack.ran());
  EXPECT_TRUE(opener->urls.empty()) << "a new sign-in was started";
  EXPECT_EQ(managerPtr->status(), kxmsReady);

  session->shareClicked(document(1));
  EXPECT_EQ(session->caption(), QStringLiteral("Uploading..."));
  ASSERT_TRUE(waitUntil([&] { return session->caption() == QStringLiteral("Share"); }));
  EXPECT_EQ(session->shareRequest()->share().state(), kssFinished);
}

// The welcome window's status label names a failed attempt by its kind + 100.
TEST_F(SignInFlowTest, TheWelcomeWindowNamesAFailedAnswerByItsKindPlus100)
{
  WhenWelcomeOpens answer([&](WelcomeForm &welcome) {
    welcome.signInButtonClick();
    ASSERT_TRUE(waitUntil([&] { return opener->urls.size() == 1u; }));
    signIn().handleSignInURL(QLatin1String(kSignInURLPrefix) + kBadAnswer);
    ASSERT_TRUE(waitUntil([&] { return !signIn().busy(); }));
    EXPECT_EQ(welcomeErrorLabel()->text(), QStringLiteral("Sorry, we couldn't log you in. (e116)"));
    EXPECT_FALSE(welcomeErrorLabel()->isHidden());
    EXPECT_TRUE(welcome.signInButton()->isEnabled());
    EXPECT_EQ(state(), kxsAuthenticating);
    welcome.close();
  });
  session->shareClicked(document(1));
  ASSERT_TRUE(waitUntil([&] { return answer.ran() && !welcomeForm(); }));
  EXPECT_TRUE(session->status().errors().has(kekInvalidResponse));
}

// The key store answers between the sign-in click's check and its load: the stored
// sign-in loads after all, the hub does not answer, and the label says so.
TEST_F(SignInFlowTest, TheWelcomeWindowNamesAFailedPrepareByItsKindPlus100)
{
  writeStateFile("http://127.0.0.1:" + std::to_string(userHub->refusedPort()));
  box->unavailable = true;
  WhenWelcomeOpens prepare([&](WelcomeForm &welcome) {
    holding->hold(HoldingSecretBox::opens, 1);  // the check fails; the load that follows waits
    welcome.signInButtonClick();
    ASSERT_TRUE(waitUntil([&] { return holding->waiting() > 0; }));
    box->unavailable = false;
    holding->release();
    const QString expected = QStringLiteral("Sorry, we couldn't log you in. (e111)");
    EXPECT_TRUE(waitUntil([&] { return welcomeErrorLabel()->text() == expected; }))
        << welcomeErrorLabel()->text().toStdString();
    EXPECT_FALSE(welcomeErrorLabel()->isHidden());
    EXPECT_EQ(state(), kxsPreparing);
    EXPECT_TRUE(signIn().prepareRunning());
    welcome.close();
  });
  session->shareClicked(document(1));
  ASSERT_TRUE(waitUntil([&] { return prepare.ran() && !welcomeForm(); }));
  EXPECT_TRUE(session->status().errors().has(kekUnavailableProvider));
  EXPECT_TRUE(opener->urls.empty());
}

TEST_F(SignInFlowTest, SignInURLsThatAreNotChecked)
{
  const QString prefix = QLatin1String(kSignInURLPrefix);
  // No sign-in waiting in this run: a stray answer is dropped, the state stays.
  EXPECT_TRUE(signIn().handleSignInURL(prefix + QStringLiteral("eyJ.stray.token")));
  EXPECT_EQ(state(), kxsNone);
  EXPECT_FALSE(signIn().authenticateRunning());
  // Another prefix is no sign-in URL; one item only is looked at.
  EXPECT_FALSE(signIn().handleSignInURL(QStringLiteral("ostrelinkory://other/?authResponse=x")));
  EXPECT_TRUE(signIn().authResponse().isEmpty());
  signIn().instanceParamsReceived({prefix + QStringLiteral("a"), prefix + QStringLiteral("b")});
  EXPECT_FALSE(signIn().authenticateRunning());
}

TEST_F(SignInFlowTest, TheAnswerIsTakenWithAnyCaseInItsPrefixAndFailuresAreCounted)
{
  managerPtr->onSignInRequest(*managerPtr, "unused");  // the handler is bound
  opener->urls.clear();
  EXPECT_EQ(managerPtr->prepare(), kekNeedAuthentication);
  ASSERT_EQ(opener->urls.size(), 1u);
  // A token that fails its check: the kind is counted, the state stays.
  const QString bad = QStringLiteral("OstrelInkory://SIGNIN/?AuthResponse=") + kBadAnswer;
  EXPECT_TRUE(signIn().handleSignInURL(bad));
  EXPECT_EQ(signIn().authResponse(), kBadAnswer);
  EXPECT_TRUE(signIn().authenticateRunning());
  // Arriving during the check: dropped.
  EXPECT_TRUE(signIn().handleSignInURL(QLatin1String(kSignInURLPrefix) + QStringLiteral("later")));
  EXPECT_EQ(signIn().authResponse(), kBadAnswer);
  ASSERT_TRUE(waitUntil([&] { return !signIn().authenticateRunning(); }));
  EXPECT_EQ(state(), kxsAuthenticating);
  EXPECT_TRUE(session->status().errors().has(kekInvalidResponse));

  // A second failure of another kind (a valid token for an older request), then the
  // right answer: the sign-in completes and the window becomes ready.
  const QString stale = answerLastSignIn(userHub->url());
  EXPECT_EQ(managerPtr->prepare(), kekNeedAuthentication);
  signIn().handleSignInURL(stale);
  ASSERT_TRUE(waitUntil([&] { return !signIn().authenticateRunning(); }));
  EXPECT_TRUE(session->status().errors().has(kekInvalidPrivateKey));
  signIn().handleSignInURL(answerLastSignIn(userHub->url()));
  ASSERT_TRUE(waitUntil([&] { return state() == kxsReady; }));
  EXPECT_TRUE(session->status().errors().empty());
}

// Quitting while the prepare worker waits in the key store: the main loop ends, then the
// store lets the worker go; its attempt now fails the full load, asks for a new sign-in
// and finds no main thread to open the page on. The worker ends quietly and the process
// ends normally. In a child process of its own, as a quit ends the program.
TEST_F(SignInFlowTest, AQuitWhileThePrepareWorkerWaitsInTheStoreEndsNormally)
{
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  writeStateFile(userHub->url());
  EXPECT_EXIT(
      {
        holding->hold(HoldingSecretBox::opens, 1);  // the check passes; the full load waits
        QTimer quitWhenHeld;
        QObject::connect(&quitWhenHeld, &QTimer::timeout, [&] {
          if (holding->waiting() > 0)
            QCoreApplication::quit();
        });
        quitWhenHeld.start(10);
        signIn().start();
        QCoreApplication::exec();  // its end also ends the main thread's hand-overs
        box->keyByte = 0x11;       // the key changed: the file no longer opens
        holding->release();
        std::_Exit(SignInFlow::waitForWorkers(std::chrono::seconds(60)) ? 0 : 3);
      },
      ::testing::ExitedWithCode(0), "");
}

// The end of the program goes on into the static destructors once no worker counts as
// running. At quit the program has dropped its manager, so a worker may be the last to
// hold it: the worker must have let it go, with the key store it owns, before it counts
// itself ended, whether its work ends by an exception (the flow gone at its hand-over) or
// by returning (the quit ends the prepare attempts).
class TheLastOwner;

struct LastOwnerEnd {
  const char *name;
  void (TheLastOwner::*hold)();   // starts the worker and keeps it at one point
  void (TheLastOwner::*letGo)();  // lets it go on, the session gone
};

void PrintTo(const LastOwnerEnd &end, std::ostream *os)
{
  *os << end.name;
}

// The manager's key store, over the fixture's: its end takes 300 ms, as a store that
// closes its connection may, and then says so.
class SlowToEndBox final : public UserSecretBox {
public:
  SlowToEndBox(std::shared_ptr<UserSecretBox> inner, std::shared_ptr<std::atomic<bool>> ended)
      : inner_(std::move(inner)), ended_(std::move(ended))
  {}
  ~SlowToEndBox() override
  {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ended_->store(true);
  }
  std::optional<std::string> seal(std::string_view plain) override { return inner_->seal(plain); }
  OpenResult open(std::string_view sealed, std::string &plain) override { return inner_->open(sealed, plain); }

private:
  std::shared_ptr<UserSecretBox> inner_;
  std::shared_ptr<std::atomic<bool>> ended_;
};

// A pause that lasts until the test opens it (a minute at most).
class GateSleeper final : public Sleeper {
public:
  void sleepMs(int) override
  {
    std::unique_lock lock(mutex_);
    ++entered_;
    changed_.wait_for(lock, std::chrono::minutes(1), [&] { return open_; });
  }
  int entered() const
  {
    std::lock_guard lock(mutex_);
    return entered_;
  }
  void open()
  {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  int entered_ = 0;
  bool open_ = false;
};

class TheLastOwner : public SignInFlowTest, public ::testing::WithParamInterface<LastOwnerEnd> {
public:
  void inTheStore()
  {
    writeStateFile(userHub->url());
    holding->hold(HoldingSecretBox::opens);
    signIn().start();
    ASSERT_TRUE(waitUntil([&] { return holding->waiting() > 0; }));
  }
  void releaseTheStore() { holding->release(); }

  void inAPause()
  {
    writeStateFile("http://127.0.0.1:" + std::to_string(userHub->refusedPort()));
    signIn().start();
    ASSERT_TRUE(waitUntil([&] { return gate->entered() > 0; }));
    ProcessQuit::begin();
  }
  void endThePause() { gate->open(); }

protected:
  void TearDown() override
  {
    gate->open();
    SignInFlowTest::TearDown();
    ProcessQuit::resetForTests();
  }

  // The session over a manager whose key store only the manager holds.
  void useSlowToEndStore()
  {
    KXManagerContext c = context();
    c.secretBox = std::make_shared<SlowToEndBox>(holding, storeEnded);
    auto manager = std::make_shared<KXManager>(KXManagerOptions{}, c);
    session.reset();
    managerPtr = manager.get();
    session = std::make_unique<ShareSession>(manager, notifier, window.get(), scratch + "copies/", clock, gate);
  }

  std::shared_ptr<std::atomic<bool>> storeEnded = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<GateSleeper> gate = std::make_shared<GateSleeper>();
};

TEST_P(TheLastOwner, LetsTheManagerGoBeforeItCountsItselfEnded)
{
  useSlowToEndStore();
  (this->*GetParam().hold)();
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_EQ(SignInFlow::runningWorkers(), 1);
  session.reset();  // as the program's end drops its manager: the worker holds the last one
  managerPtr = nullptr;
  // The program's end waits on its own thread; this one serves the worker's hand-overs.
  auto storeEndedWhenTheWaitReturned = std::async(std::launch::async, [ended = storeEnded] {
    const bool none = SignInFlow::waitForWorkers(std::chrono::minutes(1));
    return none && ended->load();
  });
  (this->*GetParam().letGo)();
  ASSERT_TRUE(waitUntil(
      [&] { return storeEndedWhenTheWaitReturned.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
  EXPECT_TRUE(storeEndedWhenTheWaitReturned.get()) << "the wait returned while the worker still held the manager";
}

INSTANTIATE_TEST_SUITE_P(
    EndingBy, TheLastOwner,
    ::testing::Values(LastOwnerEnd{"AnException", &TheLastOwner::inTheStore, &TheLastOwner::releaseTheStore},
                      LastOwnerEnd{"Returning", &TheLastOwner::inAPause, &TheLastOwner::endThePause}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace inkory::test
