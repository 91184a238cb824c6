// The Share command behind the Share button: its first use through the sign-in, the link
// with its balloon and private copy, the same link again for an unchanged document, and a
// failed upload. Real engine, local hubs, Qt's main thread.
#include "app/support/session_fixture.h"

#include <QClipboard>
#include <QFileInfo>

namespace inkory::test {
namespace {

TEST_F(ShareSessionTest, FirstShareSignsInThroughTheWelcomeWindowThenSharesAndCopiesTheLinkOnce)
{
  // The first click finds no sign-in: the welcome window; its picture opens the sign-in
  // page; the answer comes back through a second instance.
  WhenWelcomeOpens signInThere([&](WelcomeForm &welcome) {
    EXPECT_EQ(state(), kxsNeedAuthentication);
    welcome.signInButtonClick();
    ASSERT_TRUE(waitUntil([&] { return opener->urls.size() == 1u; }));
    EXPECT_EQ(state(), kxsWaitingForAuthenticationResponse);
    signIn().instanceParamsReceived({answerLastSignIn(userHub->url())});
    EXPECT_EQ(state(), kxsAuthenticating);
    EXPECT_FALSE(welcome.signInButton()->isEnabled());
    EXPECT_EQ(welcomeErrorLabel()->text(), QStringLiteral("Authenticating..."));
    if (!waitUntil([&] { return !welcome.isVisible(); }, 30000)) {
      ADD_FAILURE() << "the welcome window stayed open after the answer";
      welcome.close();
    }
  });
  session->shareClicked(document(1));  // the stored sign-in is looked for on a worker
  ASSERT_TRUE(waitUntil([&] { return state() == kxsReady; }));
  EXPECT_TRUE(signInThere.ran());
  EXPECT_EQ(welcomeForm(), nullptr);
  EXPECT_EQ(opener->urls.size(), 1u);
  EXPECT_TRUE(session->status().errors().empty());
  EXPECT_TRUE(notifier.balloons.empty());

  QGuiApplication::clipboard()->clear();
  session->shareClicked(document(1));
  EXPECT_EQ(session->caption(), QStringLiteral("Uploading..."));
  session->shareClicked(document(1));  // ignored while uploading
  ASSERT_TRUE(waitUntil([&] { return session->caption() == QStringLiteral("Share"); }));
  ASSERT_TRUE(waitUntil([] { return KXShareRequest::runningThreads() == 0; }));
  EXPECT_EQ(session->shareRequest()->share().state(), kssFinished);
  EXPECT_EQ(session->status().state(), kxsReady);
  ASSERT_EQ(notifier.balloons.size(), 1u);
  EXPECT_EQ(notifier.balloons[0].title, "Link copied");
  EXPECT_EQ(notifier.balloons[0].text,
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
  EXPECT_EQ(QGuiApplication::clipboard()->text(), notifier.balloons.empty() ? QString() : session->shareLink());
  EXPECT_EQ(notifier.balloons.size(), 2u);
  EXPECT_EQ(userHub->requests().size(), requests);

  // A changed document shares anew.
  const QString firstLink = session->shareLink();
  session->shareClicked(document(2));
  ASSERT_TRUE(waitUntil([&] { return session->caption() == QStringLiteral("Share"); }));
  EXPECT_NE(session->shareLink(), firstLink);
}

TEST_F(ShareSessionTest, AFailedShareSaysSoAndTheNextClickUploadsAgain)
{
  writeStateFile(userHub->url());
  signIn().start();
  ASSERT_TRUE(waitUntil([&] { return state() == kxsReady; }));
  userHub->faultPattern("^/store/[^/]+/[0-9a-f]{64}$", nlohmann::json::array({401}));
  session->shareClicked(document(7, QStringLiteral("a-rather-long-name-of-a-screenshot.png")));
  ASSERT_TRUE(waitUntil([] { return KXShareRequest::runningThreads() == 0; }));
  ASSERT_TRUE(waitUntil([&] { return session->caption() == QStringLiteral("Share"); }));
  ASSERT_EQ(notifier.balloons.size(), 2u);
  EXPECT_EQ(notifier.balloons[0].text,
            "Share link to \"a-rather-lon...enshot.png\" was copied to your clipboard. This file shared using "
            "Korvex service.");
  EXPECT_EQ(notifier.balloons[1],
            (RecordingNotifier::Balloon{"Error", "There was a problem in uploading, try again."}));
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
