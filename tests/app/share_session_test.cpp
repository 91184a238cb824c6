// The program's sharing behind the Share button: the sign-in through the welcome window
// and a handed-over answer, the Share command with its link, balloons and private copy,
// and the bookkeeping of failed attempts. Real engine, local hubs, Qt's main thread.
#include "app/share_session.h"
#include "app/support/test_application.h"
#include "identity/codec.h"
#include "identity/support/peer_process.h"
#include "platform/qt_main_thread.h"
#include "platform/url_opener.h"
#include "sharing/kx_state_file.h"
#include "sharing/support/engine_fixture.h"
#include "ui/kx_label.h"
#include "ui/welcome_form.h"

#include <QClipboard>
#include <QFileInfo>
#include <QTest>
#include <QTimer>

#include <filesystem>
#include <vector>

namespace inkory::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class RecordingNotifier final : public Notifier {
public:
  void showNotification(const std::string &title, const std::string &text) override { shown.push_back({title, text}); }
  std::vector<std::pair<std::string, std::string>> shown;
};

class RecordingOpener final : public UrlOpener {
public:
  bool openUrl(const std::string &url) override
  {
    urls.push_back(url);
    return true;
  }
  std::vector<std::string> urls;
};

class ShortSleeper final : public Sleeper {
public:
  void sleepMs(int) override
  {
    ++calls;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::atomic<int> calls{0};
};

std::string hex64(const ECPrivateKey &key)
{
  const auto &s = key.scalar();
  return codec::hexEncodeLower(std::string(s.begin(), s.end()));
}

class ShareSessionTest : public EngineTest {
protected:
  void SetUp() override
  {
    testApplication();
    EngineTest::SetUp();
    dispatcher = std::make_shared<QtMainThreadDispatcher>();
    installMainThreadDispatcher(dispatcher);
    installUrlOpener(opener);
    window = std::make_unique<QWidget>();
    makeSession();
  }

  void TearDown() override
  {
    waitUntil([] { return KXShareRequest::runningThreads() == 0; });
    session.reset();
    window.reset();
    installUrlOpener(nullptr);
    EngineTest::TearDown();
    dispatcher.reset();
  }

  void makeSession()
  {
    session.reset();
    auto shared = std::make_shared<KXManager>(KXManagerOptions{}, context());
    managerPtr = shared.get();
    managerAlive = shared;
    session = std::make_unique<ShareSession>(shared, notifier, window.get(), scratch + "copies/", clock, shortSleeper);
    // As the window does: a change between ticks is shown at once.
    session->displayChanged = [this] { shown = session->tick(); };
  }

  bool waitUntil(const std::function<bool()> &done, int ms = 60000)
  {
    for (int waited = 0; waited < ms; waited += 10) {
      if (done())
        return true;
      QTest::qWait(10);
    }
    return done();
  }

  void writeStateFile(const std::string &hub)
  {
    KXManagerInfoStorage info;
    info.version = KXShareVersion;
    info.privateKey = Crypto::privateKeyToHex(userKey);
    info.deviceID = "0A1B2C3D";
    info.hubUrl = hub;
    ASSERT_TRUE(writeInfoStorage(managerPtr->infoStorageName(), *box, info));
  }

  // The authenticator's answer to the sign-in page last opened, as the scheme URL.
  QString answerLastSignIn(const std::string &hub, const QString &prefix = QLatin1String(kSignInURLPrefix))
  {
    EXPECT_FALSE(opener->urls.empty());
    const std::string url = opener->urls.back();
    const std::string token = url.substr(url.find("authRequest=") + 12);
    const auto first = token.find('.');
    const auto second = token.find('.', first + 1);
    const json request = json::parse(codec::base64urlDecode(token.substr(first + 1, second - first - 1)).value());
    const json answer =
        nodePeerJson("blockstack-auth.js", json::array({{{"op", "makeResponse"},
                                                         {"userPrivateKey", hex64(Crypto::generatePrivateKey())},
                                                         {"appPrivateKey", hex64(userKey)},
                                                         {"transitPublicKey", request["public_keys"][0]},
                                                         {"hubUrl", hub},
                                                         {"profile", {{"@type", "Person"}}},
                                                         {"deflate", true}}}));
    return prefix + QString::fromStdString(answer.at(0).at("token").get<std::string>());
  }

  ShareDocument document(std::uint64_t revision, const QString &name = QStringLiteral("Screenshot 1.png"))
  {
    QImage image(400, 300, QImage::Format_ARGB32);
    image.fill(qRgb(200, 40, 90));
    return {QString::fromStdString(scratch) + name, revision, image};
  }

  std::shared_ptr<QtMainThreadDispatcher> dispatcher;
  std::shared_ptr<RecordingOpener> opener = std::make_shared<RecordingOpener>();
  std::shared_ptr<ShortSleeper> shortSleeper = std::make_shared<ShortSleeper>();
  RecordingNotifier notifier;
  std::unique_ptr<QWidget> window;
  KXManager *managerPtr = nullptr;
  std::weak_ptr<KXManager> managerAlive;  // expires once the session and its workers let go
  std::unique_ptr<ShareSession> session;
  ShareDisplay shown;
};

TEST_F(ShareSessionTest, FirstShareSignsInThroughTheWelcomeWindowThenSharesAndCopiesTheLinkOnce)
{
  // The first click finds no sign-in: the welcome window; its picture opens the sign-in
  // page; the answer comes back through a second instance.
  QTimer::singleShot(0, [&] {
    ASSERT_TRUE(waitUntil([] { return welcomeForm() != nullptr; }));
    EXPECT_EQ(session->status().state(), kxsNeedAuthentication);
    welcomeForm()->signInButtonClick();
    EXPECT_EQ(session->status().state(), kxsWaitingForAuthenticationResponse);
    ASSERT_EQ(opener->urls.size(), 1u);
    session->instanceParamsReceived({answerLastSignIn(userHub->url())});
    EXPECT_EQ(session->status().state(), kxsAuthenticating);
    EXPECT_FALSE(welcomeForm()->signInButton()->isEnabled());
    EXPECT_EQ(welcomeErrorLabel()->text(), QStringLiteral("Authenticating..."));
  });
  session->shareClicked(document(1));  // returns when the welcome window has closed
  EXPECT_EQ(welcomeForm(), nullptr);
  ASSERT_TRUE(waitUntil([&] { return session->status().state() == kxsReady; }));
  EXPECT_TRUE(session->status().errors().empty());
  EXPECT_TRUE(notifier.shown.empty());

  QGuiApplication::clipboard()->clear();
  session->shareClicked(document(1));
  EXPECT_EQ(session->caption(), QStringLiteral("Uploading..."));
  session->shareClicked(document(1));  // ignored while uploading
  ASSERT_TRUE(waitUntil([&] { return session->caption() == QStringLiteral("Share"); }));
  ASSERT_TRUE(waitUntil([] { return KXShareRequest::runningThreads() == 0; }));
  EXPECT_EQ(session->shareRequest()->share().state(), kssFinished);
  EXPECT_EQ(session->status().state(), kxsReady);
  ASSERT_EQ(notifier.shown.size(), 1u);
  EXPECT_EQ(notifier.shown[0].first, "Link copied");
  EXPECT_EQ(notifier.shown[0].second,
            "Share link to \"Screenshot 1.png\" was copied to your clipboard. This file "
            "shared using Korvex service.");
  EXPECT_TRUE(session->shareLink().startsWith(QStringLiteral("https://inkory.test/#")));
  EXPECT_EQ(QGuiApplication::clipboard()->text(), session->shareLink());
  // The private copy was named as the document and is gone after the finished share.
  EXPECT_EQ(QFileInfo(session->shareFileName()).fileName(), QStringLiteral("Screenshot 1.png"));
  EXPECT_FALSE(QFileInfo::exists(session->shareFileName()));
  EXPECT_EQ(session->tick().glyph, kShareGlyphFinished);  // held after the finish

  // The same, unchanged document: the same link again, nothing uploaded.
  const auto requests = userHub->requests().size();
  QGuiApplication::clipboard()->clear();
  session->shareClicked(document(1));
  EXPECT_EQ(QGuiApplication::clipboard()->text(), notifier.shown.empty() ? QString() : session->shareLink());
  EXPECT_EQ(notifier.shown.size(), 2u);
  EXPECT_EQ(userHub->requests().size(), requests);

  // A changed document shares anew.
  const QString firstLink = session->shareLink();
  session->shareClicked(document(2));
  ASSERT_TRUE(waitUntil([&] { return session->caption() == QStringLiteral("Share"); }));
  EXPECT_NE(session->shareLink(), firstLink);
}

TEST_F(ShareSessionTest, AStoredSignInBecomesReadyWithoutAnyWindow)
{
  writeStateFile(userHub->url());
  session->start();
  EXPECT_EQ(session->status().state(), kxsPreparing);
  EXPECT_EQ(session->tick().glyph, kShareGlyphPreparing);
  ASSERT_TRUE(waitUntil([&] { return session->status().state() == kxsReady; }));
  EXPECT_FALSE(session->prepareRunning());
  EXPECT_EQ(welcomeForm(), nullptr);
  EXPECT_EQ(session->tick().glyph, kShareGlyphReady);
}

TEST_F(ShareSessionTest, AnUnreachableHubIsRetriedEverySecondWithoutEnd)
{
  writeStateFile("http://127.0.0.1:" + std::to_string(userHub->refusedPort()));
  session->start();
  ASSERT_TRUE(waitUntil([&] { return shortSleeper->calls >= 3; }));
  EXPECT_TRUE(session->prepareRunning());
  EXPECT_EQ(session->status().state(), kxsPreparing);
  EXPECT_TRUE(session->status().errors().has(kekUnavailableProvider));
  EXPECT_NE(session->tick().hint.indexOf(QStringLiteral("Error: UnavailableProvider")), -1);
  // A second Share click starts no second worker.
  session->shareClicked(document(1));
  EXPECT_EQ(welcomeForm(), nullptr);
  // The window going away releases the worker at its next hand-over: it ends, and lets go
  // of the manager.
  session.reset();
  EXPECT_TRUE(waitUntil([&] { return managerAlive.expired(); }));
}

TEST_F(ShareSessionTest, SignInURLsThatAreNotChecked)
{
  const QString prefix = QLatin1String(kSignInURLPrefix);
  // No sign-in waiting in this run: a stray answer is dropped, the state stays.
  EXPECT_TRUE(session->handleSignInURL(prefix + QStringLiteral("eyJ.stray.token")));
  EXPECT_EQ(session->status().state(), kxsNone);
  EXPECT_FALSE(session->authenticateRunning());
  // Another prefix is no sign-in URL; one item only is looked at.
  EXPECT_FALSE(session->handleSignInURL(QStringLiteral("ostrelinkory://other/?authResponse=x")));
  EXPECT_TRUE(session->authResponse().isEmpty());
  session->instanceParamsReceived({prefix + QStringLiteral("a"), prefix + QStringLiteral("b")});
  EXPECT_FALSE(session->authenticateRunning());
}

TEST_F(ShareSessionTest, TheAnswerIsTakenWithAnyCaseInItsPrefixAndFailuresAreCounted)
{
  managerPtr->onSignInRequest(*managerPtr, "unused");  // the handler is bound
  opener->urls.clear();
  EXPECT_EQ(managerPtr->prepare(), kekNeedAuthentication);
  ASSERT_EQ(opener->urls.size(), 1u);
  // A token that fails its check: the kind is counted, the state stays.
  const QString bad = QStringLiteral("OstrelInkory://SIGNIN/?AuthResponse=AbC.dEf.GhI");
  EXPECT_TRUE(session->handleSignInURL(bad));
  EXPECT_EQ(session->authResponse(), QStringLiteral("AbC.dEf.GhI"));
  EXPECT_TRUE(session->authenticateRunning());
  // Arriving during the check: dropped.
  EXPECT_TRUE(session->handleSignInURL(QLatin1String(kSignInURLPrefix) + QStringLiteral("later")));
  EXPECT_EQ(session->authResponse(), QStringLiteral("AbC.dEf.GhI"));
  ASSERT_TRUE(waitUntil([&] { return !session->authenticateRunning(); }));
  EXPECT_EQ(session->status().state(), kxsAuthenticating);
  EXPECT_TRUE(session->status().errors().has(kekInvalidResponse));

  // A second failure of another kind (a valid token for an older request), then the
  // right answer: the sign-in completes and the window becomes ready.
  const QString stale = answerLastSignIn(userHub->url());
  EXPECT_EQ(managerPtr->prepare(), kekNeedAuthentication);
  session->handleSignInURL(stale);
  ASSERT_TRUE(waitUntil([&] { return !session->authenticateRunning(); }));
  EXPECT_TRUE(session->status().errors().has(kekInvalidPrivateKey));
  session->handleSignInURL(answerLastSignIn(userHub->url()));
  ASSERT_TRUE(waitUntil([&] { return session->status().state() == kxsReady; }));
  EXPECT_TRUE(session->status().errors().empty());
}

TEST_F(ShareSessionTest, AFailedShareSaysSoAndTheNextClickUploadsAgain)
{
  writeStateFile(userHub->url());
  session->start();
  ASSERT_TRUE(waitUntil([&] { return session->status().state() == kxsReady; }));
  userHub->faultPattern("^/store/[^/]+/[0-9a-f]{64}$", json::array({401}));
  session->shareClicked(document(7, QStringLiteral("a-rather-long-name-of-a-screenshot.png")));
  ASSERT_TRUE(waitUntil([] { return KXShareRequest::runningThreads() == 0; }));
  ASSERT_TRUE(waitUntil([&] { return session->caption() == QStringLiteral("Share"); }));
  ASSERT_EQ(notifier.shown.size(), 2u);
  EXPECT_EQ(notifier.shown[0].second,
            "Share link to \"a-rather-lon...enshot.png\" was copied to your clipboard. This file shared using "
            "Korvex service.");
  EXPECT_EQ(notifier.shown[1],
            (std::pair<std::string, std::string>{"Error", "There was a problem in uploading, try again."}));
  EXPECT_EQ(session->status().state(), kxsReady);
  EXPECT_EQ(session->tick().glyph, kShareGlyphIdle);
  EXPECT_TRUE(QFileInfo::exists(session->shareFileName()));  // kept after a failure

  session->shareClicked(document(7, QStringLiteral("a-rather-long-name-of-a-screenshot.png")));
  ASSERT_TRUE(waitUntil([] { return KXShareRequest::runningThreads() == 0; }));
  ASSERT_TRUE(waitUntil([&] { return session->caption() == QStringLiteral("Share"); }));
  EXPECT_EQ(session->shareRequest()->share().state(), kssFinished);
}

}  // namespace
}  // namespace inkory::test
