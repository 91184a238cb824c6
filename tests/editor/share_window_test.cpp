// The window's side of sharing through its one seam: what the Share command hands over,
// how the button follows the display it is given, and the hidden Sign out command.
#include "editor/support/window_fixture.h"
#include "editor/toolbar_button.h"

#include <QTest>

#include <stdexcept>
#include <vector>

namespace inkory::test {
namespace {

class FakeShareTarget final : public ShareTarget {
public:
  void shareClicked(const ShareDocument& document) override
  {
    documents.push_back(document);
    if (failWith)
      throw std::runtime_error(failWith);
  }
  ShareDisplay tick() override
  {
    ++ticks;
    return display;
  }
  void signOut() override { ++signOuts; }

  std::vector<ShareDocument> documents;
  ShareDisplay display{QStringLiteral("Share"), 11, QStringLiteral("Ready")};
  const char* failWith = nullptr;
  int ticks = 0;
  int signOuts = 0;
};

class ShareWindowTest : public WindowFixture {
protected:
  void SetUp() override
  {
    WindowFixture::SetUp();
    window->setShareTarget(&target);
  }
  void TearDown() override
  {
    if (window)
      window->setShareTarget(nullptr);
    WindowFixture::TearDown();
  }
  FakeShareTarget target;
};

TEST_F(ShareWindowTest, TheCommandHandsOverTheDocumentAndItsRevision)
{
  const QString doc = picture(QStringLiteral("shot.png"));
  window->openImage(doc);
  paint();
  window->shareClicked();
  ASSERT_EQ(target.documents.size(), 1u);
  EXPECT_EQ(target.documents[0].fileName, doc);
  EXPECT_EQ(target.documents[0].revision, window->document().revision());
  EXPECT_EQ(target.documents[0].flattened, window->document().baseImage());

  // A click on the button itself goes the same way; what the target throws is shown.
  target.failWith = "The image writer is not registered for this image format.";
  ToolbarButton* share = window->button(ToolbarButtonId::Share);
  QTest::mouseClick(share, Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_EQ(target.documents.size(), 2u);
  ASSERT_EQ(dialogs->errors.size(), 1u);
  EXPECT_EQ(dialogs->errors[0], QStringLiteral("The image writer is not registered for this image format."));
}

TEST_F(ShareWindowTest, TheButtonFollowsTheDisplayAtEveryDensity)
{
  for (int ppi : {96, 144}) {
    SCOPED_TRACE(ppi);
    window->setShareTarget(nullptr);
    Theme().setScreenDensity(std::make_shared<FixedScreenDensity>(ppi));
    auto scripted = std::make_unique<ScriptedDialogs>();
    dialogs = scripted.get();
    window = std::make_unique<MainWindow>(std::move(scripted));
    window->setShareTarget(&target);
    ToolbarButton* share = window->button(ToolbarButtonId::Share);

    target.display = {QStringLiteral("Uploading..."), 4, QStringLiteral("Uploading")};
    target.displayChanged();  // between ticks: at once
    EXPECT_EQ(window->shareCaption(), QStringLiteral("Uploading..."));
    EXPECT_EQ(share->width(), Theme().scale(117));
    EXPECT_EQ(window->shareGlyph(), 4);

    target.display = {QStringLiteral("Share"), 10, QStringLiteral("Ready\r\nError: NoConnection")};
    const int ticks = target.ticks;
    // The 100 ms status timer's next tick applies it; a loaded machine may take far longer.
    ASSERT_TRUE(QTest::qWaitFor([&] { return target.ticks > ticks; }, 30000));
    EXPECT_EQ(share->width(), Theme().scale(78));
    EXPECT_EQ(window->shareGlyph(), 10);
    EXPECT_EQ(window->shareHint(), QStringLiteral("Ready\r\nError: NoConnection"));
  }
  Theme().setScreenDensity(std::make_shared<FixedScreenDensity>(96));
}

TEST_F(ShareWindowTest, SignOutAsksFirst)
{
  window->show();
  dialogs->yesNoAnswer = Dialogs::Answer::no;
  window->signOutClicked();
  EXPECT_EQ(target.signOuts, 0);
  EXPECT_TRUE(window->isVisible());
  ASSERT_EQ(dialogs->questions.size(), 1u);
  EXPECT_EQ(dialogs->questions[0], QStringLiteral("Sign out|Are you sure you want to sign out?"));

  dialogs->yesNoAnswer = Dialogs::Answer::yes;
  action("SignOut_mi")->trigger();  // hidden, but wired
  EXPECT_EQ(target.signOuts, 1);
  EXPECT_FALSE(window->isVisible());  // nothing opened: no close question
  EXPECT_FALSE(action("SignOut_mi")->isVisible());
}

}  // namespace
}  // namespace inkory::test
