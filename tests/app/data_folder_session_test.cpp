// A data folder that is not the user's, as the sign-in behind the Share button meets it:
// with Ostrel left open to all, another local user (a throw-away account; root only) put a
// folder of their own in the place of Inkory, holding a state file of their own. Nothing
// there is read, the user is asked to sign in, and the sign-in cannot be kept there.
#include "app/support/session_fixture.h"
#include "platform/private_data_folder.h"
#include "platform/scratch.h"
#include "support/other_user.h"

#include <sys/stat.h>

#include <filesystem>
#include <mutex>

namespace inkory::test {
namespace {

namespace fs = std::filesystem;

class ForeignDataFolder : public ShareSessionTest {
protected:
  void SetUp() override
  {
    ShareSessionTest::SetUp();
    INKORY_REQUIRE_ROOT();
    other_.emplace();
    const std::string home = other_->commons() + "/data";
    ostrel_ = home + "/Ostrel";
    inkory_ = ostrel_ + "/Inkory";
    const std::pair<std::string, mode_t> folders[] = {{home, 0755}, {ostrel_, 0777}, {inkory_, 0700}};
    for (const auto &[folder, mode] : folders)
      ASSERT_TRUE(::mkdir(folder.c_str(), 0700) == 0 && ::chmod(folder.c_str(), mode) == 0) << folder;

    // Their sign-in: a state file that this store opens, on a hub that answers.
    KXManagerInfoStorage info;
    info.version = KXShareVersion;
    info.privateKey = Crypto::privateKeyToHex(Crypto::generatePrivateKey());
    info.deviceID = "7E7E7E7E";
    info.hubUrl = userHub->url();
    ASSERT_TRUE(fs::create_directories(scratch + "theirs"));
    ASSERT_TRUE(writeInfoStorage(scratch + "theirs/.storage", *box, info));
    const std::string plant = other_->commons() + "/plant.storage";
    ::inkory::test::writeFile(plant, contentOf(scratch + "theirs/.storage"), 0644);
    ASSERT_EQ(other_->run({"mv", inkory_, inkory_ + ".old"}), 0);
    ASSERT_EQ(other_->run({"mkdir", "-m", "0755", inkory_}), 0);
    ASSERT_EQ(other_->run({"cp", plant, inkory_ + "/.storage"}), 0);
    theirs_ = contentOf(inkory_ + "/.storage");
    ASSERT_FALSE(theirs_.empty());

    session.reset();
    KXManagerContext c = context();
    c.secretBox = holding;
    c.configFolder = inkory_ + "/";
    c.configFolderLevels = kProgramDataLevels;
    c.report = [this](const std::string &why) {
      std::lock_guard lock(mutex_);
      reports_.push_back(why);
    };
    auto shared = std::make_shared<KXManager>(KXManagerOptions{}, c);
    managerPtr = shared.get();
    session = std::make_unique<ShareSession>(shared, notifier, window.get(), scratch + "copies/", clock, shortSleeper);
    session->displayChanged = [this] { shown = session->tick(); };
  }

  void TearDown() override
  {
    ShareSessionTest::TearDown();
    other_.reset();
  }

  std::vector<std::string> reports() const
  {
    std::lock_guard lock(mutex_);
    return reports_;
  }

  std::optional<OtherUser> other_;
  std::string ostrel_;
  std::string inkory_;
  std::string theirs_;
  mutable std::mutex mutex_;
  std::vector<std::string> reports_;
};

TEST_F(ForeignDataFolder, ItsStateFileIsNotReadAndASignInCannotBeKeptThere)
{
  // At start the stored sign-in is checked: theirs is not taken, and the reason is told.
  signIn().start();
  ASSERT_TRUE(waitUntil([&] { return !signIn().busy(); }));
  EXPECT_NE(state(), kxsReady) << "the other user's sign-in was taken";
  const std::string why = inkory_ + " belongs to another user";
  ASSERT_EQ(reports().size(), 1u) << ::testing::PrintToString(reports());
  EXPECT_NE(reports().front().find(why), std::string::npos) << reports().front();

  // A Share click asks for a sign-in; its answer cannot be kept, and the page says so.
  const QString failed =
      QStringLiteral("Sorry, we couldn't log you in. (e%1)").arg(int(kekCanNotMakeStorageFile) + 100);
  WhenWelcomeOpens welcome([&](WelcomeForm &form) {
    form.signInButtonClick();
    ASSERT_TRUE(waitUntil([&] { return opener->urls.size() == 1u; }));
    ASSERT_TRUE(signIn().handleSignInURL(answerLastSignIn(userHub->url())));
    EXPECT_TRUE(waitUntil([&] { return welcomeErrorLabel()->text() == failed; }))
        << welcomeErrorLabel()->text().toStdString();
    EXPECT_FALSE(welcomeErrorLabel()->isHidden());
    form.close();
  });
  session->shareClicked(document(1));
  ASSERT_TRUE(waitUntil([&] { return welcome.ran() && !welcomeForm() && !signIn().busy(); }));
  EXPECT_TRUE(session->status().errors().has(kekCanNotMakeStorageFile));
  EXPECT_NE(state(), kxsReady);
  // Said once more for the sign-in (the click and the answer it brought), not at each
  // reading, writing and removing of the state file.
  EXPECT_EQ(reports().size(), 2u) << ::testing::PrintToString(reports());
  for (const std::string &report : reports())
    EXPECT_NE(report.find(why), std::string::npos) << report;

  // Their folder holds what they put there, and nothing of ours.
  EXPECT_EQ(contentOf(inkory_ + "/.storage"), theirs_);
  EXPECT_EQ(std::distance(fs::directory_iterator(inkory_), fs::directory_iterator()), 1);
  EXPECT_TRUE(fs::is_empty(inkory_ + ".old"));
}

}  // namespace
}  // namespace inkory::test
