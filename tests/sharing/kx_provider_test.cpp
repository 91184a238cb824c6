/*
 * Tests the retry loop of KXProvider::putWithRetry with scripted providers, then the hub-backed
 * and folder-backed providers. The table of retry cases fixes which answers end the loop, which
 * are retried at once and which pause one second first, and how an abort check or a process quit
 * cuts it short. The hub tests run the same rules over HTTP against a local hub with fault
 * scripts; the folder tests check where files go, which names are refused, and the 200 ms pause
 * after a local write.
 */
#include "sharing/kx_provider.h"

#include "identity/network.h"
#include "identity/support/hub_local_hub.h"
#include "platform/process_quit.h"
#include "sharing/support/kx_test_fakes.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <vector>

using namespace inkory;
using inkory::test::CountingSleeper;
using inkory::test::LocalGaiaHub;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Answers put with the scripted kinds in turn, the last one for ever after.
class ScriptedProvider final : public KXProvider {
public:
  ScriptedProvider(std::vector<KXErrorKind> script, std::shared_ptr<Sleeper> sleeper)
      : KXProvider(std::move(sleeper)), script_(std::move(script))
  {}
  KXErrorKind put(const std::string &, const std::string &) override
  {
    // The attempt count indexes the script until it runs out, after which the last entry repeats,
    // so a one-entry script answers every try alike; the script needs at least one entry.
    const std::size_t i = std::min(std::size_t(attempts), script_.size() - 1);
    ++attempts;
    return script_[i];
  }
  // putWithRetry only calls put here, so get and delete_ just answer kekUnknown and getURL echoes
  // the name.
  KXErrorKind get(const std::string &, std::string &) override { return kekUnknown; }
  KXErrorKind delete_(const std::string &) override { return kekUnknown; }
  std::string getURL(const std::string &name) override { return name; }

  int attempts = 0;

private:
  std::vector<KXErrorKind> script_;
};

// maxTries is passed straight through; abortAfterFirst installs a check that says stop the first
// time it is asked; attempts and sleeps are the expected put calls and pauses.
struct RetryCase {
  const char *name;
  std::vector<KXErrorKind> script;
  int maxTries;
  bool abortAfterFirst;
  KXErrorKind result;
  int attempts;
  int sleeps;
};

const std::vector<RetryCase> &retryCases()
{
  // kekNone, kekFailedAuthentication and kekInvalidName end the loop; kekTemporarilyUnavailable
  // pauses after every try, the last included; kekUnknown, kekRequestEntityTooLarge and
  // kekFileNotFound are retried without a pause. KXMaxTries allows 180 tries, and a maximum of 0
  // still makes one.
  static const std::vector<RetryCase> cases = {
      {"unavailable four times, then stored",
       {kekTemporarilyUnavailable, kekTemporarilyUnavailable, kekTemporarilyUnavailable, kekTemporarilyUnavailable,
        kekNone},
       KXMaxTries,
       false,
       kekNone,
       5,
       4},
      {"stored at once", {kekNone}, KXMaxTries, false, kekNone, 1, 0},
      {"refused token is final", {kekFailedAuthentication}, KXMaxTries, false, kekFailedAuthentication, 1, 0},
      {"unwritable name is final", {kekInvalidName}, KXMaxTries, false, kekInvalidName, 1, 0},
      {"never reachable: every try pauses, the last too",
       {kekTemporarilyUnavailable},
       KXMaxTries,
       false,
       kekTemporarilyUnavailable,
       180,
       180},
      {"odd status: retried at once", {kekUnknown}, KXMaxTries, false, kekUnknown, 180, 0},
      {"too large: retried at once", {kekRequestEntityTooLarge, kekNone}, KXMaxTries, false, kekNone, 2, 0},
      {"not found: retried at once", {kekFileNotFound}, 3, false, kekFileNotFound, 3, 0},
      {"abort after a stored object still says stored", {kekNone}, KXMaxTries, true, kekNone, 1, 0},
      {"abort wins before the pause", {kekTemporarilyUnavailable}, KXMaxTries, true, kekTemporarilyUnavailable, 1, 0},
      {"abort after an odd status", {kekUnknown}, KXMaxTries, true, kekUnknown, 1, 0},
      {"one try at most", {kekUnknown}, 1, false, kekUnknown, 1, 0},
      {"a maximum below one still tries once", {kekTemporarilyUnavailable}, 0, false, kekTemporarilyUnavailable, 1, 1},
  };
  return cases;
}

TEST(PutWithRetry, AttemptsPausesAndResults)
{
  for (const RetryCase &c : retryCases()) {
    SCOPED_TRACE(c.name);
    auto sleeper = std::make_shared<CountingSleeper>();
    ScriptedProvider provider(c.script, sleeper);
    int checks = 0;
    std::function<bool()> abort;
    if (c.abortAfterFirst)
      abort = [&] { return ++checks >= 1; };
    // Without abortAfterFirst the check is an empty std::function; the result is the answer of the
    // last try made.
    EXPECT_EQ(provider.putWithRetry("obj", "data", c.maxTries, abort), c.result);
    EXPECT_EQ(provider.attempts, c.attempts);
    EXPECT_EQ(sleeper->calls.load(), c.sleeps);
    // Each pause is 1000 ms, so 180 pauses total 180000 ms.
    EXPECT_EQ(sleeper->totalMs.load(), 1000LL * c.sleeps);
  }
}

TEST(PutWithRetry, AnAbortCheckThatSaysNoIsAskedOncePerAttempt)
{
  auto sleeper = std::make_shared<CountingSleeper>();
  ScriptedProvider provider({kekUnknown, kekTemporarilyUnavailable, kekNone}, sleeper);
  int checks = 0;
  // Attempt 1 gives kekUnknown, the first check says no and it retries at once; attempt 2 is
  // unavailable, the second check, one pause; attempt 3 stores and the check is still asked. That
  // makes three checks and one pause, never reaching the sixth call that would say stop.
  EXPECT_EQ(provider.putWithRetry("obj", "data", KXMaxTries, [&] { return ++checks > 5; }), kekNone);
  EXPECT_EQ(checks, 3);
  EXPECT_EQ(provider.attempts, 3);
  EXPECT_EQ(sleeper->calls.load(), 1);
}

// At quit the attempt under way is the last, whatever it gave and whether or not the
// caller has an abort check of its own: no pause, no further attempt. (Once the quit has
// begun, every request is refused at once, which would otherwise read as an unavailable
// hub, tried 180 times a second apart.)
TEST(PutWithRetry, TheQuitEndsItAfterTheAttemptUnderWay)
{
  // answer is what the attempt during which the quit begins returns; withAbortCheck adds a check
  // that never asks to stop, showing that the quit alone ends the loop.
  struct Case {
    const char *name;
    KXErrorKind answer;
    bool withAbortCheck;
  };
  const std::vector<Case> cases = {
      {"unavailable hub", kekTemporarilyUnavailable, false},
      {"unavailable hub, abort check says no", kekTemporarilyUnavailable, true},
      {"odd status", kekUnknown, false},
      {"stored", kekNone, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    auto sleeper = std::make_shared<CountingSleeper>();
    // The quit begins while the first attempt waits on the hub.
    class QuitDuringPut final : public KXProvider {
    public:
      QuitDuringPut(KXErrorKind answer, std::shared_ptr<Sleeper> sleeper)
          : KXProvider(std::move(sleeper)), answer_(answer)
      {}
      KXErrorKind put(const std::string &, const std::string &) override
      {
        ++attempts;
        // The quit begins inside the attempt, as it would while a request waits on the hub.
        ProcessQuit::begin();
        return answer_;
      }
      KXErrorKind get(const std::string &, std::string &) override { return kekUnknown; }
      KXErrorKind delete_(const std::string &) override { return kekUnknown; }
      std::string getURL(const std::string &name) override { return name; }
      int attempts = 0;

    private:
      KXErrorKind answer_;
    } provider(c.answer, sleeper);
    std::function<bool()> abort;
    if (c.withAbortCheck)
      abort = [] { return false; };
    EXPECT_EQ(provider.putWithRetry("recipe", "data", KXMaxTries, abort), c.answer);
    // ProcessQuit is static state shared by the test binary, so it is reset before the next case
    // and test.
    ProcessQuit::resetForTests();
    EXPECT_EQ(provider.attempts, 1);
    EXPECT_EQ(sleeper->calls.load(), 0);
  }
}

// The same rules against a real hub: the local hub answers from its fault script, every
// answer goes through the HTTP client and the result table.
class GaiaProviderTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() { server = new LocalGaiaHub(); }
  static void TearDownTestSuite()
  {
    delete server;
    server = nullptr;
  }
  void SetUp() override
  {
    ASSERT_TRUE(server->running());
    server->reset();
    sleeper = std::make_shared<CountingSleeper>();
    // The provider gets a fresh key and the URL with a trailing slash; after connect the hub is
    // reset again so the connect requests stay out of each test's counts.
    provider = createGaiaProvider(server->url() + "/", Crypto::generatePrivateKey(), sleeper);
    ASSERT_TRUE(provider->hub().connect());
    server->reset();
  }
  // Path of the POST that stores name under the provider's address, as the hub logs it and keys
  // its fault scripts.
  std::string storePath(const std::string &name) const { return "/store/" + provider->hub().address() + "/" + name; }

  static LocalGaiaHub *server;
  std::shared_ptr<CountingSleeper> sleeper;
  std::unique_ptr<KXGaiaProvider> provider;
};
LocalGaiaHub *GaiaProviderTest::server = nullptr;

TEST_F(GaiaProviderTest, CreatedHubHoldsTheKeyAndTheHost)
{
  const ECPrivateKey key = Crypto::generatePrivateKey();
  const auto made = createGaiaProvider("https://hub.example/", key);
  EXPECT_EQ(made->hub().privateKey(), key);
  EXPECT_EQ(made->hub().address(), Crypto::getAddress(Crypto::getPublicKey(key)));
  // The host keeps the given URL without its trailing slash, and the token stays empty until
  // connect.
  EXPECT_EQ(made->hub().host(), "https://hub.example");
  EXPECT_EQ(made->hub().token(), "");  // not connected
}

TEST_F(GaiaProviderTest, StoresReadsBackAndNamesTheReadURL)
{
  // Thirteen bytes holding a NUL, high bytes, CR and LF, so the length is given explicitly and any
  // text handling of the body would show.
  const std::string content("\0\x01\xff recipe \r\n", 13);
  EXPECT_EQ(provider->put("a1b2c3", content), kekNone);

  const std::string url = provider->getURL("a1b2c3");
  EXPECT_EQ(url, provider->hub().urlPerfix() + "/" + provider->hub().address() + "/a1b2c3");
  EXPECT_EQ(url, server->url() + "/read/" + provider->hub().address() + "/a1b2c3");
  int status = 0;
  std::string body;
  ASSERT_TRUE(Network::request(url, status, body, {}, "GET"));
  EXPECT_EQ(body, content);

  // Starting from "stale" shows that get replaces the out string rather than adding to it.
  std::string read = "stale";
  EXPECT_EQ(provider->get("a1b2c3", read), kekNone);
  EXPECT_EQ(read, content);
  EXPECT_EQ(provider->get("missing", read), kekFileNotFound);

  // The content type of a stored object is the hub client's default.
  EXPECT_EQ(provider->put("a1b2c3", "new"), kekNone);
  EXPECT_EQ(provider->get("a1b2c3", read), kekNone);
  EXPECT_EQ(read, "new");
}

TEST_F(GaiaProviderTest, DeleteSendsNothingAndFails)
{
  ASSERT_EQ(provider->put("x", "y"), kekNone);
  const std::size_t before = server->requests().size();
  // delete_ answers kekInvalidFile for stored and unknown names alike and sends no request, so the
  // object stays readable.
  EXPECT_EQ(provider->delete_("x"), kekInvalidFile);
  EXPECT_EQ(provider->delete_("never-stored"), kekInvalidFile);
  EXPECT_EQ(server->requests().size(), before);
  std::string read;
  EXPECT_EQ(provider->get("x", read), kekNone);
}

TEST_F(GaiaProviderTest, HubAnswersBecomeKinds)
{
  // 401 is a refused token, 403 reads as too large, 404 as not found, 500 and 503 as unavailable,
  // other statuses and a connection closed without an answer as unknown; the accept action lets
  // the hub store the object.
  const std::vector<std::pair<json, KXErrorKind>> cases = {
      {401, kekFailedAuthentication},
      {403, kekRequestEntityTooLarge},
      {404, kekFileNotFound},
      {418, kekUnknown},
      {500, kekTemporarilyUnavailable},
      {503, kekTemporarilyUnavailable},
      {"close", kekUnknown},
      {json{{"accept", 200}}, kekNone},
  };
  for (const auto &[action, kind] : cases) {
    SCOPED_TRACE(action.dump());
    server->fault(storePath("obj"), json::array({action}));
    EXPECT_EQ(provider->put("obj", "data"), kind);
  }
}

TEST_F(GaiaProviderTest, RetriesAgainstTheHub)
{
  struct Case {
    const char *name;
    json script;
    std::function<bool()> abort;
    KXErrorKind result;
    std::size_t attempts;
    int sleeps;
  };
  // Each case stores under its own name so its POST count starts at zero. A 401 ends the loop, so
  // the second scripted 401 is never used; an empty script sets no fault, and the abort case
  // stores at its first try.
  const std::vector<Case> cases = {
      {"503 four times, then stored", json::array({503, 503, 503, 503}), {}, kekNone, 5, 4},
      {"401", json::array({401, 401}), {}, kekFailedAuthentication, 1, 0},
      {"418 every time", json(std::vector<int>(180, 418)), {}, kekUnknown, 180, 0},
      {"no status line, then stored", json::array({"close"}), {}, kekNone, 2, 0},
      {"abort after a stored object", json::array(), [] { return true; }, kekNone, 1, 0},
  };
  int n = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    sleeper->calls = 0;
    const std::string name = "obj" + std::to_string(n++);
    if (!c.script.empty())
      server->fault(storePath(name), c.script);
    EXPECT_EQ(provider->putWithRetry(name, "data", KXMaxTries, c.abort), c.result);
    EXPECT_EQ(server->count("POST", storePath(name)), c.attempts);
    EXPECT_EQ(sleeper->calls.load(), c.sleeps);
  }
}

TEST_F(GaiaProviderTest, UnreachableHubIsTriedEveryTimeWithAPauseEach)
{
  auto unreachable = createGaiaProvider("http://127.0.0.1:" + std::to_string(server->refusedPort()),
                                        Crypto::generatePrivateKey(), sleeper);
  // The hub info is copied from the connected provider so no connect is needed; each of the 180
  // tries then fails to connect, reads as unavailable and pauses 1000 ms.
  unreachable->hub().setHubInfo(provider->hub().urlPerfix(), provider->hub().challengeText());
  EXPECT_EQ(unreachable->putWithRetry("obj", "data", KXMaxTries), kekTemporarilyUnavailable);
  EXPECT_EQ(sleeper->calls.load(), 180);
  EXPECT_EQ(sleeper->totalMs.load(), 180000);
}

// ---- local folder ----

class LocalProviderTest : public ::testing::Test {
protected:
  void SetUp() override
  {
    // The process id and test name keep runs and tests from sharing a folder; it is removed before
    // and after each test.
    root = fs::temp_directory_path() / ("inkory-local-provider-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root);
    sleeper = std::make_shared<CountingSleeper>();
  }
  void TearDown() override { fs::remove_all(root); }

  fs::path root;
  std::shared_ptr<CountingSleeper> sleeper;
};

TEST_F(LocalProviderTest, MakesItsFoldersAndNamesFilesInThem)
{
  const std::string storage = (root / "Storage").string();
  // The constructor makes Storage/User; getURL joins storage, directory and name with slashes, and
  // a trailing slash on the storage folder is not doubled.
  KXLocalProvider provider("User", storage, sleeper);
  EXPECT_TRUE(fs::is_directory(root / "Storage" / "User"));
  EXPECT_EQ(provider.directory(), "User");
  EXPECT_EQ(provider.getURL("obj"), storage + "/User/obj");
  EXPECT_EQ(provider.getURL(""), storage + "/User/");

  // A second provider beside it in the same storage folder.
  KXLocalProvider share("0123456789ABCDEF", storage + "/", sleeper);
  EXPECT_TRUE(fs::is_directory(root / "Storage" / "0123456789ABCDEF"));
  EXPECT_EQ(share.getURL("a"), storage + "/0123456789ABCDEF/a");

  // A folder that cannot be made (its parent is a file) makes no provider.
  std::ofstream(root / "plain-file") << "x";
  EXPECT_THROW(KXLocalProvider("User", (root / "plain-file" / "Storage").string(), sleeper), std::runtime_error);
  // A directory name that leaves the storage folder is refused like a folder that cannot be made:
  // the constructor throws.
  EXPECT_THROW(KXLocalProvider("../escape", storage, sleeper), std::runtime_error);
}

TEST_F(LocalProviderTest, PutGetAndDelete)
{
  KXLocalProvider provider("User", (root / "Storage").string(), sleeper);
  std::string content = "stale";
  // A missing object clears the out string and gives kekFileNotFound for both get and delete_.
  EXPECT_EQ(provider.get("obj", content), kekFileNotFound);
  EXPECT_EQ(content, "");
  EXPECT_EQ(provider.delete_("obj"), kekFileNotFound);

  const std::string bytes("\0\x01\xfe\xff local\n", 11);
  EXPECT_EQ(provider.put("obj", bytes), kekNone);
  // One local write pauses once, for 200 ms.
  EXPECT_EQ(sleeper->calls.load(), 1);
  EXPECT_EQ(sleeper->totalMs.load(), 200);
  EXPECT_EQ(provider.get("obj", content), kekNone);
  EXPECT_EQ(content, bytes);
  EXPECT_EQ(provider.put("obj", "short"), kekNone);  // replaced whole, not overwritten in place
  EXPECT_EQ(provider.get("obj", content), kekNone);
  EXPECT_EQ(content, "short");

  EXPECT_EQ(provider.delete_("obj"), kekNone);
  EXPECT_FALSE(fs::exists(root / "Storage" / "User" / "obj"));
  EXPECT_EQ(provider.get("obj", content), kekFileNotFound);
}

TEST_F(LocalProviderTest, UnwritableOrEscapingNamesStopTheRetriesAtOnce)
{
  KXLocalProvider provider("User", (root / "Storage").string(), sleeper);
  fs::create_directories(root / "Storage" / "User" / "a-folder");
  // A folder of that name cannot be written as a file, and kekInvalidName ends the retries after
  // one attempt.
  EXPECT_EQ(provider.putWithRetry("a-folder", "x", KXMaxTries), kekInvalidName);
  EXPECT_EQ(sleeper->calls.load(), 1);  // one attempt, one 200 ms delay

  // Empty names, dot entries and names with a slash are refused by put and not found by get and
  // delete_, and nothing is written outside User.
  for (const char *name : {"../outside", "sub/obj", "..", ".", ""}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(provider.put(name, "x"), kekInvalidName);
    std::string content;
    EXPECT_EQ(provider.get(name, content), kekFileNotFound);
    EXPECT_EQ(provider.delete_(name), kekFileNotFound);
  }
  EXPECT_FALSE(fs::exists(root / "Storage" / "outside"));
}

TEST(LocalProviderFolder, DefaultIsStorageBesideTheExecutable)
{
  // On Linux /proc/self/exe resolves to the running test binary; the default folder is Storage,
  // with a trailing slash, beside it.
  const fs::path exe = fs::canonical("/proc/self/exe");
  EXPECT_EQ(KXLocalProvider::defaultStorageFolder(), exe.parent_path().string() + "/Storage/");
}

}  // namespace
