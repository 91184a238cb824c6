/*
 * Implements the shared engine fixture. Two local hubs live for the whole suite. Each test gets
 * its own scratch folder with config and private temp subfolders, a fresh fake box, sleeper, clock
 * and main thread, and a manager built from context(). signIn seals a state file with the fake box
 * and prepares the manager. shareAndWait runs one share while pumping the main thread, and
 * makeManager's callbacks record what it reports. TearDown checks that threads have ended and the
 * temp folder is empty before dismantling everything.
 */
#include "sharing/support/engine_fixture.h"

#include "identity/crypto.h"
#include "platform/private_files.h"
#include "sharing/kx_state_file.h"

#include <filesystem>
#include <fstream>

namespace inkory::test {

namespace fs = std::filesystem;

LocalGaiaHub *EngineTest::userHub = nullptr;
LocalGaiaHub *EngineTest::publicHub = nullptr;

// Every call is counted, answered or not. The result is the tag, then the key byte, then each
// plain byte XORed with it: with key 0x5A, "A" (0x41) seals to "FAKEBOX", 0x5A, 0x1B.
std::optional<std::string> FakeSecretBox::seal(std::string_view plain)
{
  ++seals;
  if (unavailable)
    return std::nullopt;
  const char key = keyByte;
  std::string sealed = "FAKEBOX";
  sealed += key;
  for (char c : plain)
    sealed += char(c ^ key);
  return sealed;
}

// The tag is checked before availability, so foreign bytes count as damaged even while the store
// is unavailable. A key byte other than this box's also counts as damaged, and plain is changed
// only on success.
OpenResult FakeSecretBox::open(std::string_view sealed, std::string &plain)
{
  if (sealed.substr(0, 7) != "FAKEBOX" || sealed.size() < 8)
    return OpenResult::damaged;
  if (unavailable)
    return OpenResult::storeUnavailable;
  const char key = keyByte;
  if (sealed[7] != key)
    return OpenResult::damaged;
  plain.clear();
  for (char c : sealed.substr(8))
    plain += char(c ^ key);
  return OpenResult::ok;
}

// The hubs are shared by every test in the suite, and SetUp resets them for each test.
void EngineTest::SetUpTestSuite()
{
  userHub = new LocalGaiaHub;
  publicHub = new LocalGaiaHub;
}

void EngineTest::TearDownTestSuite()
{
  delete userHub;
  delete publicHub;
  userHub = publicHub = nullptr;
}

void EngineTest::SetUp()
{
  ASSERT_TRUE(userHub->running() && publicHub->running());
  userHub->reset();
  publicHub->reset();
  // The dispatcher is made on the test's thread, which thereby becomes the main thread, and it is
  // installed before any manager exists.
  mainThread = std::make_shared<ManualMainThread>();
  installMainThreadDispatcher(mainThread);
  box = std::make_shared<FakeSecretBox>();
  sleeper = std::make_shared<CountingSleeper>();
  clock = std::make_shared<FakeClock>();
  // A random name keeps concurrent runs apart, and the trailing slash lets later paths be appended
  // directly.
  scratch = (fs::temp_directory_path() / ("inkory-engine-" + Crypto::fillRandomHex(6))).string() + "/";
  fs::create_directories(scratch + "config");
  ASSERT_TRUE(ensurePrivateFolder(scratch + "temp/"));
  userKey = Crypto::generatePrivateKey();
  makeManager();
}

void EngineTest::TearDown()
{
  if (!mainThread)
    return;  // skipped before the set-up
  // Share threads must end first so that none still uses the manager or the temp folder. The
  // manager is then destroyed before the dispatcher is uninstalled.
  EXPECT_TRUE(waitForShareThreads());
  EXPECT_EQ(tempFiles(), std::vector<std::string>{});
  manager.reset();
  installMainThreadDispatcher(nullptr);
  mainThread.reset();
  std::error_code ignored;
  fs::remove_all(scratch, ignored);
}

KXManagerContext EngineTest::context()
{
  KXManagerContext c;
  c.settings.appOrigin = "https://inkory.test";
  c.settings.redirectURI = "https://inkory.test/redirect";
  c.settings.manifestURI = "https://inkory.test/manifest.json";
  c.settings.shareLinkBase = "https://inkory.test/#";
  c.settings.shortenerHubURL = publicHub->url();
  c.configFolder = scratch + "config/";
  c.tempFolder = scratch + "temp/";
  c.secretBox = box;
  c.clock = clock;
  c.sleeper = sleeper;
  c.localStorageFolder = scratch + "Storage/";
  return c;
}

void EngineTest::makeManager(KXManagerOptions options)
{
  // The old manager is destroyed before its replacement is built, so two never coexist.
  manager.reset();
  manager = std::make_unique<KXManager>(options, context());
  statuses.clear();
  manager->onStatusChange = [this](KXManager &m) { statuses.push_back(m.status()); };
  manager->onUploadChange = [this](KXManager &m, const std::shared_ptr<KXShareRequest> &r) {
    EXPECT_TRUE(mainThread->onMainThread());
    seen.push_back({r->share().state(), r->share().error(), r->file().getUploadedCount(), r->file().getPartCount(),
                    r->getProgress(), r->prepareProgress()});
    // The link is taken at a running notification that reports no part uploaded yet.
    if (r->share().state() == kssRunning && r->file().getUploadedCount() == 0)
      linkAtRunning = m.getShareLink(r->share());
  };
}

void EngineTest::signIn(const std::string &hubUrl)
{
  KXManagerInfoStorage info;
  info.version = KXShareVersion;
  info.privateKey = Crypto::privateKeyToHex(userKey);
  info.deviceID = "0A1B2C3D";
  info.hubUrl = hubUrl.empty() ? userHub->url() : hubUrl;
  ASSERT_TRUE(writeInfoStorage(manager->infoStorageName(), *box, info));
  ASSERT_EQ(manager->prepare(), kekNone);
  ASSERT_EQ(manager->status(), kxmsReady);
  // Sign-in's own status changes are dropped, so tests see only the ones that follow.
  statuses.clear();
}

std::string EngineTest::writeFile(const std::string &name, std::size_t size, bool compressible)
{
  const std::string path = scratch + name;
  std::string bytes;
  // The 71-byte line is repeated past size and then cut: a size of 100 gives two lines, 142 bytes,
  // cut to 100.
  if (compressible) {
    const std::string line = "The quick brown fox jumps over the lazy dog; annotations stay private.\n";
    while (bytes.size() < size)
      bytes += line;
    bytes.resize(size);
  } else {
    bytes = Crypto::randomBytes(int(size));
  }
  std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
  return path;
}

std::shared_ptr<KXShareRequest> EngineTest::shareAndWait(const std::string &path, bool shortLink)
{
  auto request = KXShareRequest::create(*manager, path);
  request->setEnableShortLinkGeneration(shortLink);
  seen.clear();
  linkAtRunning.clear();
  EXPECT_EQ(manager->share(request), 0);
  EXPECT_TRUE(waitForShareThreads());
  return request;
}

bool EngineTest::waitForShareThreads(std::chrono::milliseconds timeout)
{
  // Pumping while waiting runs the work that workers hand to the main thread, which would
  // otherwise stay queued.
  return mainThread->pumpUntil([] { return KXShareRequest::runningThreads() == 0; }, timeout);
}

std::vector<std::string> EngineTest::tempFiles() const
{
  std::vector<std::string> names;
  std::error_code ignored;
  // The error_code overload turns a missing folder into an empty list instead of an exception.
  for (const auto &entry : fs::directory_iterator(scratch + "temp/", ignored))
    names.push_back(entry.path().filename().string());
  return names;
}

}  // namespace inkory::test
