// The copy the Share command hands to the engine, in the folders the program itself picks
// for its environment (defaultManagerContext, copiesFolderFor): owner-only whatever the
// umask, and out of reach of another local user who works in the runtime folder the
// program was started with (a program started after su keeps the other user's).
// Real engine against the local hub; what was shared is rebuilt by the receiver peer.
#include "app/share_session.h"
#include "app/support/test_application.h"
#include "editor/image_file.h"
#include "identity/support/peer_process.h"
#include "platform/qt_main_thread.h"
#include "platform/scratch.h"
#include "sharing/kx_state_file.h"
#include "sharing/support/engine_fixture.h"
#include "support/other_user.h"
#include "support/recording_notifier.h"
#include "support/wait_until.h"

#include <QProcess>
#include <QTest>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

namespace inkory::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class ShareCopyTest : public EngineTest {
protected:
  void SetUp() override
  {
    testApplication();
    EngineTest::SetUp();
    dispatcher_ = std::make_shared<QtMainThreadDispatcher>();
    installMainThreadDispatcher(dispatcher_);
    window_ = std::make_unique<QWidget>();
  }

  void TearDown() override
  {
    waitUntil([] { return KXShareRequest::runningThreads() == 0; });
    session_.reset();
    window_.reset();
    EngineTest::TearDown();
    dispatcher_.reset();
  }

  // A signed-in session whose folders are the ones the program picks in this
  // environment; ready to share.
  void startSession()
  {
    KXManagerContext c = context();
    c.tempFolder = defaultManagerContext(c.configFolder).tempFolder;
    tempFolder_ = c.tempFolder;
    auto shared = std::make_shared<KXManager>(KXManagerOptions{}, c);
    KXManagerInfoStorage info;
    info.version = KXShareVersion;
    info.privateKey = Crypto::privateKeyToHex(userKey);
    info.deviceID = "0A1B2C3D";
    info.hubUrl = userHub->url();
    ASSERT_TRUE(writeInfoStorage(shared->infoStorageName(), *box, info));
    manager_ = shared.get();
    session_ = std::make_unique<ShareSession>(shared, notifier_, window_.get(), copiesFolderFor(c), clock, sleeper);
    session_->signIn().start();
    ASSERT_TRUE(waitUntil([&] { return session_->status().state() == kxsReady; }));
  }

  // A picture of its own for each revision, so that every Share uploads.
  static ShareDocument document(std::uint64_t revision)
  {
    QImage image(300, 200, QImage::Format_ARGB32);
    image.fill(qRgb(int(40 * revision % 256), 120, 200));
    return {QStringLiteral("/home/someone/Pictures/Screenshot 1.png"), revision, image};
  }

  // Clicks Share and waits until the share has ended: true when it finished. A copy that
  // cannot be made ends the command with an error (the program shows its message).
  bool share(const ShareDocument &doc)
  {
    try {
      session_->shareClicked(doc);
    } catch (const std::exception &) {
      return false;
    }
    EXPECT_TRUE(waitUntil(
        [&] { return session_->caption() == QStringLiteral("Share") && KXShareRequest::runningThreads() == 0; }));
    return session_->shareRequest() && session_->shareRequest()->share().state() == kssFinished;
  }

  // What the receiver rebuilds from the link the session copied.
  std::string received()
  {
    const std::string out = scratch + "received.bin";
    auto *user = dynamic_cast<KXGaiaProvider *>(manager_->provider().get());
    const json answer =
        nodePeerJson("korvex-receiver.js", json{{"link", session_->shareLink().toStdString()},
                                                {"base", "https://inkory.test/#"},
                                                {"shortenerHubUrl", publicHub->url()},
                                                {"outFile", out},
                                                {"history",
                                                 {{"url", user->getURL(session_->shareRequest()->historyFileName())},
                                                  {"userPrivateKey", Crypto::privateKeyToHex(userKey)},
                                                  {"deviceId", "0A1B2C3D"}}}});
    EXPECT_EQ(answer.value("ok", false), true) << answer.dump();
    std::ifstream in(out, std::ios::binary);
    std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    fs::remove(out);
    return bytes;
  }

  static std::string encoded(const ShareDocument &doc)
  {
    const QByteArray bytes = encodeImageByExtension(doc.flattened, doc.fileName);
    return std::string(bytes.constData(), std::size_t(bytes.size()));
  }

  std::shared_ptr<QtMainThreadDispatcher> dispatcher_;
  std::unique_ptr<QWidget> window_;
  RecordingNotifier notifier_;
  KXManager *manager_ = nullptr;
  std::unique_ptr<ShareSession> session_;
  std::string tempFolder_;
};

TEST_F(ShareCopyTest, TheCopyIsOwnerOnlyInAnOwnerOnlyFolderWhateverTheUmask)
{
  const ScopedEnv runtime("XDG_RUNTIME_DIR", scratch + "runtime");
  fs::create_directory(scratch + "runtime");
  fs::permissions(scratch + "runtime", fs::perms::owner_all);
  const mode_t oldMask = ::umask(0);
  startSession();
  // A share that fails keeps its copy, to be looked at.
  userHub->faultPattern("^/store/[^/]+/[0-9a-f]{64}$", json::array({401}));
  EXPECT_FALSE(share(document(1)));
  ::umask(oldMask);
  const std::string copy = session_->shareFileName().toStdString();
  EXPECT_EQ(copy, scratch + "runtime/ostrelinkory/copies/Screenshot 1.png");
  EXPECT_EQ(modeOf(copy), 0600);
  EXPECT_EQ(modeOf(scratch + "runtime/ostrelinkory/copies"), 0700);
  EXPECT_EQ(modeOf(scratch + "runtime/ostrelinkory"), 0700);

  // The next share replaces the kept copy and is rebuilt exactly.
  userHub->reset();
  ASSERT_TRUE(share(document(2)));
  EXPECT_TRUE(received() == encoded(document(2)));
  EXPECT_EQ(modeOf(copy), -1) << "a finished share removes its copy";
}

TEST_F(ShareCopyTest, AnotherFileInThePlaceOfTheCopyBeforeTheUploadStopsTheShare)
{
  const ScopedEnv runtime("XDG_RUNTIME_DIR", scratch + "runtime");
  fs::create_directory(scratch + "runtime");
  fs::permissions(scratch + "runtime", fs::perms::owner_all);
  startSession();
  // Between the file check and the upload, the name gets another file of the same size.
  auto base = manager_->onUploadChange;
  manager_->onUploadChange = [&](KXManager &m, const std::shared_ptr<KXShareRequest> &r) {
    if (r->share().state() == kssChecked) {
      const std::string copy = session_->shareFileName().toStdString();
      std::ofstream(copy + ".other", std::ios::binary) << std::string(fs::file_size(copy), 'x');
      fs::rename(copy + ".other", copy);
    }
    base(m, r);
  };
  EXPECT_FALSE(share(document(1)));
  EXPECT_EQ(session_->shareRequest()->share().error(), kekInvalidFile);
  for (const auto &request : userHub->requests())
    EXPECT_NE(request["method"], "POST") << "uploaded: " << request["path"];
  ASSERT_FALSE(notifier_.balloons.empty());
  EXPECT_EQ(notifier_.balloons.back().title, "Error");
}

TEST_F(ShareCopyTest, AnotherUserSwappingFoldersInTheRuntimeFolderNeverReadsNorReplacesTheCopy)
{
  INKORY_REQUIRE_ROOT();
  const OtherUser other;
  const std::string theirs = other.ownFolder("runtime", 0700);
  const std::string loot = other.ownFolder("loot", 0700);
  const ScopedEnv runtime("XDG_RUNTIME_DIR", theirs);
  const ScopedEnv cache("XDG_CACHE_HOME", scratch + "cache");
  startSession();

  // The other user exchanges "ostrelinkory" with a folder of theirs as fast as they can,
  // with a picture of their own under the shared copy's name in it, and takes every other
  // file that shows up there.
  const std::vector<std::string> argv =
      other.asUser({other.helper(), "swap", theirs, "ostrelinkory", "decoy", "Screenshot 1.png", loot});
  QProcess attacker;
  attacker.setProgram(QString::fromStdString(argv.front()));
  QStringList args;
  for (std::size_t i = 1; i < argv.size(); ++i)
    args << QString::fromStdString(argv[i]);
  attacker.setArguments(args);
  attacker.start();
  ASSERT_TRUE(attacker.waitForReadyRead(30000));
  ASSERT_EQ(attacker.readLine().trimmed(), "ready") << attacker.readAllStandardError().toStdString();

  int finished = 0;
  for (std::uint64_t revision = 1; revision <= 5; ++revision) {
    SCOPED_TRACE(revision);
    const ShareDocument doc = document(revision);
    if (!share(doc))
      continue;  // stopped with an error: allowed, as long as nothing else went out
    ++finished;
    const std::string got = received();
    EXPECT_TRUE(got == encoded(doc)) << "the receiver got another file than the one shared: "
                                     << (got == "planted" ? "the other user's" : std::to_string(got.size()) + " bytes");
  }
  attacker.closeWriteChannel();
  ASSERT_TRUE(attacker.waitForFinished(30000));
  EXPECT_EQ(attacker.readAllStandardOutput().trimmed(), "harvested 0");
  EXPECT_TRUE(fs::is_empty(loot));
  EXPECT_GT(finished, 0);
  // Nothing of the program's went into their folder.
  EXPECT_EQ(tempFolder_, scratch + "cache/Ostrel/Inkory/");
  for (const auto &entry : fs::directory_iterator(theirs))
    EXPECT_EQ(entry.path().filename(), "decoy");
}

}  // namespace
}  // namespace inkory::test
