#pragma once
// What the share session's and the sign-in flow's tests share: a session over the real
// engine and the local hubs, on Qt's main thread, whose key store can keep a caller
// waiting (HoldingSecretBox over the engine fixture's fake box); a recording browser, a
// recording notifier and a sleeper that records the pauses asked for.

#include "app/share_session.h"
#include "app/support/holding_secret_box.h"
#include "app/support/test_application.h"
#include "identity/codec.h"
#include "identity/support/peer_process.h"
#include "platform/qt_main_thread.h"
#include "platform/url_opener.h"
#include "sharing/kx_state_file.h"
#include "sharing/support/engine_fixture.h"
#include "support/recording_notifier.h"
#include "support/wait_until.h"
#include "ui/kx_label.h"
#include "ui/welcome_form.h"

#include <QTest>
#include <QTimer>

#include <functional>
#include <mutex>
#include <ostream>
#include <vector>

// Readable texts in failure messages.
inline void PrintTo(const QString &text, std::ostream *os)
{
  *os << '"' << text.toStdString() << '"';
}

namespace inkory::test {

// The browser: records the pages it is asked to open (main thread).
class RecordingOpener final : public UrlOpener {
public:
  bool openUrl(const std::string &url) override
  {
    urls.push_back(url);
    return true;
  }
  std::vector<std::string> urls;
};

// Pauses of a few milliseconds whatever is asked, and records what was asked.
class ShortSleeper final : public Sleeper {
public:
  void sleepMs(int milliseconds) override
  {
    {
      std::lock_guard lock(mutex_);
      asked_.push_back(milliseconds);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::vector<int> asked() const
  {
    std::lock_guard lock(mutex_);
    return asked_;
  }

private:
  mutable std::mutex mutex_;
  std::vector<int> asked_;
};

// Runs an action once, inside the modal loop of the first welcome window that shows (the
// flow opens it from the event loop, and its loop runs until it closes).
class WhenWelcomeOpens {
public:
  explicit WhenWelcomeOpens(std::function<void(WelcomeForm &)> action) : action_(std::move(action))
  {
    QObject::connect(&poll_, &QTimer::timeout, [this] {
      WelcomeForm *welcome = welcomeForm();
      if (!welcome || !welcome->isVisible())
        return;
      poll_.stop();
      ran_ = true;
      action_(*welcome);
    });
    poll_.start(10);
  }
  bool ran() const { return ran_; }

private:
  std::function<void(WelcomeForm &)> action_;
  QTimer poll_;
  bool ran_ = false;
};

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
    holding = std::make_shared<HoldingSecretBox>(box);
    makeSession();
  }

  void TearDown() override
  {
    waitUntil([] { return KXShareRequest::runningThreads() == 0; });
    holding->release();
    session.reset();
    // A worker still running finds the session gone at its next hand-over.
    EXPECT_TRUE(waitUntil([] { return SignInFlow::runningWorkers() == 0; }));
    EXPECT_FALSE(holding->outwaited()) << "a call waited in the store for a minute";
    window.reset();
    installUrlOpener(nullptr);
    EngineTest::TearDown();
    dispatcher.reset();
  }

  void makeSession()
  {
    session.reset();
    KXManagerContext c = context();
    c.secretBox = holding;
    auto shared = std::make_shared<KXManager>(KXManagerOptions{}, c);
    managerPtr = shared.get();
    session = std::make_unique<ShareSession>(shared, notifier, window.get(), scratch + "copies/", clock, shortSleeper);
    // As the window does: a change between ticks is shown at once.
    session->displayChanged = [this] { shown = session->tick(); };
  }

  SignInFlow &signIn() { return session->signIn(); }
  KXState state() const { return session->status().state(); }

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
    const nlohmann::json request =
        nlohmann::json::parse(codec::base64urlDecode(token.substr(first + 1, second - first - 1)).value());
    const nlohmann::json answer = nodePeerJson(
        "blockstack-auth.js", nlohmann::json::array({{{"op", "makeResponse"},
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

  static std::string hex64(const ECPrivateKey &key)
  {
    const auto &s = key.scalar();
    return codec::hexEncodeLower(std::string(s.begin(), s.end()));
  }

  std::shared_ptr<QtMainThreadDispatcher> dispatcher;
  std::shared_ptr<HoldingSecretBox> holding;  // the manager's store, over the fixture's box
  std::shared_ptr<RecordingOpener> opener = std::make_shared<RecordingOpener>();
  std::shared_ptr<ShortSleeper> shortSleeper = std::make_shared<ShortSleeper>();
  RecordingNotifier notifier;
  std::unique_ptr<QWidget> window;
  KXManager *managerPtr = nullptr;
  std::unique_ptr<ShareSession> session;
  ShareDisplay shown;
};

}  // namespace inkory::test
