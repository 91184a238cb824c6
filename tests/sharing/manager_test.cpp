// The manager: sign-in start and response, the state file, connect, the status machine
// and the share gate.
#include "identity/codec.h"
#include "identity/support/peer_process.h"
#include "platform/private_data_folder.h"
#include "platform/scratch.h"
#include "sharing/kx_state_file.h"
#include "sharing/support/engine_fixture.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <set>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace inkory::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The payload JSON of the authRequest token carried by a sign-in page URL.
json authRequestPayload(const std::string &url)
{
  // The offset 12 is the length of "authRequest=", so the token starts at the first character
  // after the equals sign.
  const auto at = url.find("authRequest=");
  EXPECT_NE(at, std::string::npos) << url;
  const std::string token = url.substr(at + 12);
  // The token is three parts joined by dots, and the payload is the middle part; for "h.p.s",
  // first is 1, second is 3, and substr(2, 1) yields "p".
  const auto first = token.find('.');
  const auto second = token.find('.', first + 1);
  // If the payload does not decode, it parses as JSON null, so callers see null fields instead of
  // a decode error.
  return json::parse(codec::base64urlDecode(token.substr(first + 1, second - first - 1)).value_or("null"));
}

// Lower-case hex of the key's raw scalar bytes, which is the form passed as key arguments to the
// Node peer script.
std::string hex64(const ECPrivateKey &key)
{
  const auto &s = key.scalar();
  return codec::hexEncodeLower(std::string(s.begin(), s.end()));
}

// Builds on EngineTest, whose manager, box and hubs the two helpers below use directly.
class ManagerTest : public EngineTest {
protected:
  // Starts a sign-in and answers it as the authenticator would (the reference library
  // makes the response): the response token.
  std::string signInResponse(const ECPrivateKey &appKey, const std::string &hubUrl)
  {
    // The sign-in URL is captured through the callback, so prepare must return
    // kekNeedAuthentication for url to be filled.
    std::string url;
    manager->onSignInRequest = [&](KXManager &, const std::string &u) { url = u; };
    EXPECT_EQ(manager->prepare(), kekNeedAuthentication);
    // Clearing the callback stops the lambda from writing through its reference to the local url
    // after this function returns.
    manager->onSignInRequest = nullptr;
    // The request's first public key is passed as the transit key, which ties the response to this
    // one request; a later prepare makes that response unusable.
    const json request = authRequestPayload(url);
    const json answer =
        nodePeerJson("blockstack-auth.js", json::array({{{"op", "makeResponse"},
                                                         {"userPrivateKey", hex64(Crypto::generatePrivateKey())},
                                                         {"appPrivateKey", hex64(appKey)},
                                                         {"transitPublicKey", request["public_keys"][0]},
                                                         {"hubUrl", hubUrl},
                                                         {"profile", {{"@type", "Person"}}},
                                                         {"deflate", true}}}));
    // One op goes in and one result comes out, in the same order, so the token of entry zero is
    // the signed response.
    return answer.at(0).at("token").get<std::string>();
  }

  // Seals the given text with the fixture's box and writes it as the state file, so raw JSON
  // reaches the manager through its normal read path.
  void writeInfo(const std::string &jsonText)
  {
    const auto sealed = box->seal(jsonText);
    std::ofstream(manager->infoStorageName(), std::ios::binary) << *sealed;
  }
};

TEST_F(ManagerTest, PrepareWithoutStateFileStartsAFreshSignInEachTime)
{
  std::vector<std::string> urls;
  manager->onSignInRequest = [&](KXManager &sender, const std::string &url) {
    EXPECT_EQ(&sender, manager.get());
    urls.push_back(url);
  };
  // Before any prepare, no sign-in is pending.
  EXPECT_FALSE(manager->signInWaiting());
  EXPECT_EQ(manager->prepare(), kekNeedAuthentication);
  const std::string firstDevice = manager->deviceID();
  // A second prepare without a state file starts over, with a new device identifier and a new
  // transit key, as the checks below show.
  EXPECT_EQ(manager->prepare(), kekNeedAuthentication);
  EXPECT_FALSE(manager->prepared());
  EXPECT_TRUE(manager->signInWaiting());
  EXPECT_EQ(manager->status(), kxmsNeedAuthentication);
  // Two prepares move the status to kxmsNeedAuthentication only once, so onStatusChange records a
  // single entry.
  EXPECT_EQ(statuses, std::vector<KXManagerStatus>{kxmsNeedAuthentication});  // raised on a change only

  ASSERT_EQ(urls.size(), 2u);
  EXPECT_NE(firstDevice, manager->deviceID());
  // Both the first and the current device identifier must be eight upper-case hex digits.
  for (const std::string &id : {firstDevice, manager->deviceID()}) {
    ASSERT_EQ(id.size(), 8u);
    EXPECT_EQ(id.find_first_not_of("0123456789ABCDEF"), std::string::npos) << id;
  }
  const json first = authRequestPayload(urls[0]);
  const json second = authRequestPayload(urls[1]);
  // Distinct transit keys mean a response to the first URL can no longer be answered.
  EXPECT_NE(first["public_keys"], second["public_keys"]);
  EXPECT_EQ(second["kxv"], "8");
  EXPECT_EQ(second["domain_name"], "https://inkory.test");
  EXPECT_EQ(second["redirect_uri"], "https://inkory.test/redirect");
  EXPECT_EQ(second["manifest_uri"], "https://inkory.test/manifest.json");
}

TEST_F(ManagerTest, SignInResponseWritesTheStateFileAndTheTransitKeyAnswersOnce)
{
  // With no pending request there is no transit key, so even a token with three parts fails with
  // kekInvalidInputPrivateKey.
  EXPECT_EQ(manager->handleAuthResponse("a.b.c"), kekInvalidInputPrivateKey);  // no sign-in started

  const ECPrivateKey appKey = Crypto::generatePrivateKey();
  const std::string token = signInResponse(appKey, userHub->url());
  const std::string device = manager->deviceID();
  // Cleared so that only status changes raised by handleAuthResponse are counted.
  statuses.clear();
  // Accepting the response stores the session and ends the pending request but does not connect:
  // prepared stays false, and the status stays put with no change raised.
  EXPECT_EQ(manager->handleAuthResponse(token), kekNone);
  EXPECT_FALSE(manager->signInWaiting());
  EXPECT_FALSE(manager->prepared());
  EXPECT_EQ(manager->status(), kxmsNeedAuthentication);
  EXPECT_TRUE(statuses.empty());
  EXPECT_TRUE(manager->isStorageValid());

  // The same answer again: the transit key is gone, and the session stays as it is.
  EXPECT_EQ(manager->handleAuthResponse(token), kekInvalidInputPrivateKey);
  EXPECT_EQ(manager->auth().privateKey(), appKey);

  // A new manager (the next run) restores the sign-in and connects.
  makeManager();
  EXPECT_EQ(manager->prepare(), kekNone);
  EXPECT_TRUE(manager->prepared());
  EXPECT_EQ(manager->status(), kxmsReady);
  EXPECT_EQ(manager->auth().privateKey(), appKey);
  EXPECT_EQ(manager->auth().hubURL(), userHub->url());
  EXPECT_EQ(manager->deviceID(), device);
  // Connecting fetches hub_info once from the user hub and once from the public hub.
  EXPECT_EQ(userHub->count("GET", "/hub_info"), 1u);
  EXPECT_EQ(publicHub->count("GET", "/hub_info"), 1u);
}

TEST_F(ManagerTest, AResponseToAnEarlierRequestFailsAfterANewPrepare)
{
  // This response answers the first request; the prepare that follows replaces that request's
  // transit key.
  const std::string stale = signInResponse(Crypto::generatePrivateKey(), userHub->url());
  EXPECT_EQ(manager->prepare(), kekNeedAuthentication);
  // The stale response yields kekInvalidPrivateKey, writes no state file and leaves the newer
  // request pending.
  EXPECT_EQ(manager->handleAuthResponse(stale), kekInvalidPrivateKey);
  EXPECT_FALSE(manager->isStorageValid());
  EXPECT_TRUE(manager->signInWaiting());
}

TEST_F(ManagerTest, AStateFileThatCannotBeWrittenIsReported)
{
  const std::string token = signInResponse(Crypto::generatePrivateKey(), userHub->url());
  // Removing the config folder after the request leaves the state file no folder to go into.
  fs::remove_all(scratch + "config");
  EXPECT_EQ(manager->handleAuthResponse(token), kekCanNotMakeStorageFile);
}

// The folder is checked before the key store is asked: a seal could make a key, and none
// is made for a folder that cannot take the state file.
TEST_F(ManagerTest, NoSealIsAskedForAStateFileItsFolderCannotTake)
{
  // The state itself is valid, so only the target folder differs between the cases.
  KXManagerInfoStorage info;
  info.version = KXShareVersion;
  info.privateKey = Crypto::privateKeyToHex(userKey);
  info.deviceID = "0A1B2C3D";
  const std::string ostrel = scratch + "data/Ostrel/";
  ASSERT_TRUE(fs::create_directories(ostrel + "Inkory"));
  ASSERT_TRUE(fs::create_directories(scratch + "elsewhere"));
  // Linked points outside Ostrel, so anything written through it would land in elsewhere, which
  // the final check requires to stay empty.
  fs::create_directory_symlink(scratch + "elsewhere", ostrel + "Linked");
  const struct {
    const char *name;
    std::string folder;
    bool written;
    const char *problem;  // part of the reason given
  } cases[] = {
      {"the program's own folder", ostrel + "Inkory/", true, ""},
      {"a link in the folder's place", ostrel + "Linked/", false, "Linked is a symbolic link"},
      {"a folder not made yet", ostrel + "Missing/", false, ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // The seal counter is reset for each case so that each count covers that case alone.
    box->seals = 0;
    StateFileNotices notices;
    EXPECT_EQ(writeInfoStorage(c.folder + ".storage", *box, info, &notices, kProgramDataLevels), c.written);
    // A seal is counted only when the write succeeds, so a refused folder costs no key.
    EXPECT_EQ(box->seals, c.written ? 1 : 0);
    std::string said;
    for (const std::string &line : notices)
      said += line + "\n";
    // An empty problem is found at offset 0 of any text, so for those cases only the other checks
    // apply.
    EXPECT_NE(said.find(c.problem), std::string::npos) << said;
    EXPECT_EQ(fs::exists(c.folder + ".storage"), c.written);
  }
  EXPECT_TRUE(fs::is_empty(scratch + "elsewhere"));
}

TEST_F(ManagerTest, StateFileValidity)
{
  const std::string key = Crypto::privateKeyToHex(userKey);
  // Each row is sealed as the state file and judged by isStorageValid: version 4 and 8 pass, 3 and
  // 9 do not, and an extra key, an empty key or device, a missing device, a string version, an
  // array, non-JSON or empty text are all refused.
  struct Case {
    std::string json;
    bool valid;
  } cases[] = {
      {R"({"Version":8,"PrivateKey":")" + key + R"(","DeviceID":"0A1B2C3D","HubUrl":"http://h"})", true},
      {R"({"Version":4,"PrivateKey":")" + key + R"(","DeviceID":"0A1B2C3D","HubUrl":""})", true},
      {R"({"Version":3,"PrivateKey":")" + key + R"(","DeviceID":"0A1B2C3D","HubUrl":""})", false},
      {R"({"Version":9,"PrivateKey":")" + key + R"(","DeviceID":"0A1B2C3D","HubUrl":""})", false},
      {R"({"Version":8,"PrivateKey":")" + key + R"(","DeviceID":"0A1B2C3D","HubUrl":"","Extra":1})", false},
      {R"({"Version":8,"PrivateKey":"","DeviceID":"0A1B2C3D","HubUrl":""})", false},
      {R"({"Version":8,"PrivateKey":")" + key + R"(","DeviceID":"","HubUrl":""})", false},
      {R"({"Version":8,"PrivateKey":")" + key + R"("})", false},  // no device identifier
      {R"({"Version":"8","PrivateKey":")" + key + R"(","DeviceID":"0A1B2C3D"})", false},
      {R"([8])", false},
      {R"(not json)", false},
      {"", false},
  };
  for (const Case &c : cases) {
    writeInfo(c.json);
    EXPECT_EQ(manager->isStorageValid(), c.valid) << c.json;
  }
  // The file is removed last so the missing-file case is checked apart from bad content.
  fs::remove(manager->infoStorageName());
  EXPECT_FALSE(manager->isStorageValid());  // no file at all
}

// The sign-in's two files, under the platform's own key store (its key file, as in a
// session without a keyring): anything in place of either that is not a small regular
// file with one name is neither used, narrowed nor waited for, and the user hears which
// file it was. A sign-in is asked for anew; a name taken by a folder keeps nothing.
TEST_F(ManagerTest, AnythingButASmallRegularFileOfOneNameIsNotUsedNorNarrowedNorWaitedFor)
{
  // The session bus points at a path with nothing behind it, so the store keeps its key in
  // .storage-key, the second file the loop replaces.
  const test::ScopedEnv noBus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + scratch + "no-bus-here");
  const std::string config = scratch + "config/";
  const std::string key = Crypto::privateKeyToHex(userKey);
  const std::string valid = R"({"Version":8,"PrivateKey":")" + key + R"(","DeviceID":"0A1B2C3D","HubUrl":""})";
  const std::string outside = scratch + "outside";
  // store is remade for each iteration and read by the fourth kind's lambda, which seals a padded
  // state file with it.
  std::shared_ptr<UserSecretBox> store;
  // name: the file's path; was: what it held, a working state file or key.
  const struct {
    const char *name;
    std::function<void(const std::string &name, const std::string &was)> make;
    bool replaceable;  // a new sign-in can take the name
  } kinds[] = {
      {"a FIFO with no writer",
       [](const std::string &path, const std::string &) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }, true},
      {"a link to /dev/zero",
       [](const std::string &path, const std::string &) { ASSERT_EQ(::symlink("/dev/zero", path.c_str()), 0); }, true},
      {"100 MiB",
       [](const std::string &path, const std::string &) {
         // 100u << 20 is 100 × 1,048,576 = 104,857,600 bytes, far beyond any state or key size.
         std::ofstream(path, std::ios::binary).close();
         fs::resize_file(path, 100u << 20);
       },
       true},
      {"what it held, past the cap and open to others",
       [&](const std::string &path, const std::string &was) {
         // A state file padded with blanks after its JSON would open and pass but for its size;
         // a key file of 33 bytes starts with the key.
         const bool state = path == config + ".storage";
         ::inkory::test::writeFile(path, state ? *store->seal(valid + std::string(kMaxStateFileBytes, ' ')) : was + "x",
                                   0644);
       },
       true},
      {"a second name of a file elsewhere that anyone may write",
       [&](const std::string &path, const std::string &was) {
         ::inkory::test::writeFile(outside, was, 0666);
         // A hard link makes path a second name for outside, so the file has two links and shares
         // outside's 0666 mode.
         ASSERT_EQ(::link(outside.c_str(), path.c_str()), 0);
       },
       true},
      {"a folder", [](const std::string &path, const std::string &) { ASSERT_EQ(::mkdir(path.c_str(), 0700), 0); },
       false},
  };
  // Every kind replaces each of the two files in turn, each time in a new config folder with a new
  // store and a new manager.
  for (const char *file : {".storage", ".storage-key"}) {
    for (const auto &kind : kinds) {
      SCOPED_TRACE(std::string(file) + ": " + kind.name);
      fs::remove_all(config);
      fs::remove(outside);
      ASSERT_TRUE(fs::create_directory(config));
      store = makeUserSecretBox(config);
      std::vector<std::string> reports;
      KXManagerContext c = context();
      c.secretBox = store;
      c.report = [&](const std::string &line) { reports.push_back(line); };
      manager = std::make_unique<KXManager>(KXManagerOptions{}, c);
      KXManagerInfoStorage info;
      info.version = KXShareVersion;
      info.privateKey = key;
      info.deviceID = "0A1B2C3D";
      // A good state file is written and accepted first, so any later refusal comes from the
      // substituted file alone.
      ASSERT_TRUE(writeInfoStorage(manager->infoStorageName(), *store, info));
      ASSERT_TRUE(manager->isStorageValid());
      const std::string path = config + file;
      // was keeps the good content for the kinds that rewrite it or link to a copy of it.
      const std::string was = test::contentOf(path);
      ASSERT_FALSE(was.empty());
      fs::remove(path);
      kind.make(path, was);
      // The mode is taken after substitution, so "narrowed" compares against what the kind made.
      const int modeBefore = test::modeOf(path);

      // On a thread of its own: a read that waits for the FIFO is let go and fails.
      auto check = std::async(std::launch::async, [&] { return manager->isStorageValid(); });
      // A 30-second limit separates a blocked open from a slow one; after a timeout, a
      // non-blocking write open on the FIFO lets the reader's open finish so the future can be
      // joined.
      if (check.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        ADD_FAILURE() << "the check waited";
        ::close(::open(path.c_str(), O_WRONLY | O_NONBLOCK));
        check.wait();
        // Returning ends the whole test, so the remaining kinds are skipped after a hang.
        return;
      }
      EXPECT_FALSE(check.get()) << "used";
      EXPECT_EQ(test::modeOf(path), modeBefore) << "narrowed";
      // At least one reported line must name the exact path that was refused.
      EXPECT_TRUE(std::any_of(reports.begin(), reports.end(),
                              [&](const std::string &line) { return line.find(path) != std::string::npos; }))
          << "no report names " << path << "; " << ::testing::PrintToString(reports);

      // A new sign-in is asked for; it is kept only where the name can be taken back.
      std::vector<std::string> urls;
      manager->onSignInRequest = [&](KXManager &, const std::string &url) { urls.push_back(url); };
      // prepare finds no usable state and raises exactly one new sign-in request.
      EXPECT_EQ(manager->prepare(), kekNeedAuthentication);
      EXPECT_EQ(urls.size(), 1u);
      // /dev/zero must still exist after prepare has dealt with the link pointing at it.
      EXPECT_TRUE(fs::exists("/dev/zero"));
      // Writing again succeeds for every kind except the folder, whose name is not taken back.
      EXPECT_EQ(writeInfoStorage(manager->infoStorageName(), *store, info), kind.replaceable);
      EXPECT_EQ(manager->isStorageValid(), kind.replaceable);
      if (kind.replaceable) {
        struct stat st {};
        ASSERT_EQ(::lstat(path.c_str(), &st), 0);
        // A name that was taken back ends as a regular file with one link and mode 0600, so
        // neither the symlink nor the hard link to outside survives.
        EXPECT_TRUE(S_ISREG(st.st_mode) && st.st_nlink == 1 && (st.st_mode & 07777) == 0600);
      } else {
        EXPECT_TRUE(fs::is_directory(path));
      }
      // Nothing reached the file elsewhere.
      if (fs::exists(outside)) {
        EXPECT_EQ(test::modeOf(outside), 0666);
        EXPECT_EQ(test::contentOf(outside), was);
      }
    }
  }
}

TEST_F(ManagerTest, ASignInThatWouldNotFitTheStateFileIsRefusedAndNothingIsStored)
{
  // The longest hub URL that still fits: the stored JSON with a 66-character key and an
  // 8-character device identifier reaches kMaxStateTextBytes exactly.
  const std::string frame = R"({"Version":8,"PrivateKey":"","DeviceID":"","HubUrl":""})";
  // The frame is 55 bytes, so longest is kMaxStateTextBytes − 55 − 66 − 8, that is
  // kMaxStateTextBytes − 129 characters of hub URL.
  const std::size_t longest = kMaxStateTextBytes - frame.size() - 66 - 8;
  const std::string base = userHub->url() + "/";
  const ECPrivateKey appKey = Crypto::generatePrivateKey();

  // Padding base with 'a' to longest + 1 characters makes the hub URL exactly one byte too long.
  const std::string tooLong = signInResponse(appKey, base + std::string(longest + 1 - base.size(), 'a'));
  // The refusal writes no file, keeps the request pending and does not adopt the response's app
  // key.
  EXPECT_EQ(manager->handleAuthResponse(tooLong), kekInvalidResponse);
  EXPECT_FALSE(fs::exists(manager->infoStorageName()));
  EXPECT_TRUE(manager->signInWaiting());
  EXPECT_NE(manager->auth().privateKey(), appKey);

  // At exactly longest characters, the stored JSON fills the cap to the byte.
  const std::string hub = base + std::string(longest - base.size(), 'a');
  EXPECT_EQ(manager->handleAuthResponse(signInResponse(appKey, hub)), kekNone);
  // What a sign-in stores is read back whole, under the cap.
  EXPECT_LE(fs::file_size(manager->infoStorageName()), kMaxStateFileBytes);
  makeManager();
  // The full-size file must load back with the long hub URL intact.
  ASSERT_TRUE(manager->loadInfo(false));
  EXPECT_EQ(manager->auth().hubURL(), hub);
}

TEST_F(ManagerTest, AKeyTextThatIsNotHexPassesTheCheckButPrepareDeletesTheFile)
{
  // The check accepts "zz11" even though it is not hex; prepare, which has to turn it into a key,
  // fails and deletes the file.
  writeInfo(R"({"Version":8,"PrivateKey":"zz11","DeviceID":"0A1B2C3D","HubUrl":""})");
  EXPECT_TRUE(manager->isStorageValid());
  EXPECT_EQ(manager->prepare(), kekNeedAuthentication);
  EXPECT_FALSE(fs::exists(manager->infoStorageName()));
}

TEST_F(ManagerTest, AnEmptyHubUrlLoadsThePublicDefaultHub)
{
  // An empty HubUrl makes loadInfo take the public hub's URL from the context.
  writeInfo(R"({"Version":8,"PrivateKey":")" + Crypto::privateKeyToHex(userKey) +
            R"(","DeviceID":"0A1B2C3D","HubUrl":""})");
  EXPECT_TRUE(manager->loadInfo(false));
  EXPECT_EQ(manager->auth().hubURL(), publicHub->url());
  EXPECT_EQ(manager->deviceID(), "0A1B2C3D");
}

TEST_F(ManagerTest, SavedStateRoundTripsAndItsPlainTextNeverReachesTheDisk)
{
  signIn();
  // The raw bytes on disk must not contain the JSON key name, and the file must be readable and
  // writable by its owner only.
  ASSERT_TRUE(manager->saveInfo());
  std::ifstream in(manager->infoStorageName(), std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  EXPECT_EQ(bytes.find("PrivateKey"), std::string::npos);
  EXPECT_EQ(fs::status(manager->infoStorageName()).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  // Opening with the same box gives back the exact JSON, field order included: Version,
  // PrivateKey, DeviceID, HubUrl.
  std::string plain;
  ASSERT_EQ(box->open(bytes, plain), OpenResult::ok);
  EXPECT_EQ(plain, R"({"Version":8,"PrivateKey":")" + Crypto::privateKeyToHex(userKey) +
                       R"(","DeviceID":"0A1B2C3D","HubUrl":")" + userHub->url() + R"("})");
}

TEST_F(ManagerTest, OnlyAFileItsOwnStoreAnswersForIsDeleted)
{
  signIn();
  // The store that sealed it cannot be asked in this session: ask for a sign-in, keep the file.
  box->unavailable = true;
  EXPECT_FALSE(manager->isStorageValid());
  EXPECT_EQ(manager->prepare(), kekNeedAuthentication);
  EXPECT_TRUE(fs::exists(manager->infoStorageName()));
  // The store answers, but the file does not open with its key: the file goes.
  box->unavailable = false;
  // A different key byte means the box answers with a key the file does not open under, which
  // counts as a bad file and removes it.
  box->keyByte = 0x33;
  EXPECT_EQ(manager->prepare(), kekNeedAuthentication);
  EXPECT_FALSE(fs::exists(manager->infoStorageName()));
}

TEST_F(ManagerTest, SignOutDeletesOnlyTheFile)
{
  signIn();
  // signOut removes the state file but keeps the live session, so prepared and ready stay as they
  // were.
  manager->signOut();
  EXPECT_FALSE(fs::exists(manager->infoStorageName()));
  EXPECT_TRUE(manager->prepared());
  EXPECT_EQ(manager->status(), kxmsReady);
  // With the file already gone, deleteInfo reports false.
  EXPECT_FALSE(manager->deleteInfo());
}

TEST_F(ManagerTest, UnreachableHubsLeaveTheStatusAndGiveTheirKinds)
{
  // refused is a local port that the fixture reports as refusing connections.
  const std::string refused = "http://127.0.0.1:" + std::to_string(userHub->refusedPort());
  signIn();
  statuses.clear();
  KXManagerInfoStorage info;
  info.version = 8;
  info.privateKey = Crypto::privateKeyToHex(userKey);
  info.deviceID = "0A1B2C3D";
  info.hubUrl = refused;
  // The state file now names the refusing hub, so prepare fails at the user hub with
  // kekUnavailableProvider.
  ASSERT_TRUE(writeInfoStorage(manager->infoStorageName(), *box, info));
  EXPECT_EQ(manager->prepare(), kekUnavailableProvider);
  EXPECT_FALSE(manager->prepared());

  auto c = context();
  // Second case: the user hub works, but the shortener hub is the refusing one.
  c.settings.shortenerHubURL = refused;
  manager.reset();
  manager = std::make_unique<KXManager>(KXManagerOptions{}, c);
  // The new manager needs its own status callback, because statuses is filled only through it.
  manager->onStatusChange = [this](KXManager &m) { statuses.push_back(m.status()); };
  statuses.clear();
  info.hubUrl = userHub->url();
  ASSERT_TRUE(writeInfoStorage(manager->infoStorageName(), *box, info));
  // A failed connect leaves the status at kxmsNone and raises no change.
  EXPECT_EQ(manager->prepare(), kekUnavailableShortenerProvider);
  EXPECT_EQ(manager->status(), kxmsNone);
  EXPECT_TRUE(statuses.empty());
}

TEST_F(ManagerTest, ShareIsRefusedUnlessReadyAndRaisesNothing)
{
  const std::string file = writeFile("a.zip", 100);
  int events = 0;
  manager->onUploadChange = [&](KXManager &, const std::shared_ptr<KXShareRequest> &) { ++events; };
  auto request = KXShareRequest::create(*manager, file);
  // share returns −1 both before prepare and after it has moved to kxmsNeedAuthentication.
  EXPECT_EQ(manager->share(request), -1);  // kxmsNone
  manager->prepare();                      // kxmsNeedAuthentication
  EXPECT_EQ(manager->share(request), -1);
  // A refused share raises no upload event and leaves the request as it was: pending, no progress,
  // not started.
  EXPECT_EQ(events, 0);
  EXPECT_EQ(request->share().state(), kssPending);
  EXPECT_EQ(request->getProgress(), 0.0f);
  EXPECT_FALSE(request->started());
}

TEST_F(ManagerTest, ASecondShareWaitsUntilTheFirstHasFinished)
{
  signIn();
  const std::string file = writeFile("a.zip", 1000);
  auto first = KXShareRequest::create(*manager, file);
  auto second = KXShareRequest::create(*manager, file);
  ASSERT_EQ(manager->share(first), 0);
  // No notification has been handled yet: the status still reads ready.
  EXPECT_EQ(manager->status(), kxmsReady);
  // The second request is refused while the first is in flight even though the status still reads
  // ready, so the gate checks the current request and not only the status.
  EXPECT_EQ(manager->share(second), -1);
  EXPECT_EQ(manager->share(first), -1);  // never twice
  ASSERT_TRUE(waitForShareThreads());
  EXPECT_EQ(first->share().state(), kssFinished);
  // Once the first share has finished, the second is accepted.
  EXPECT_EQ(manager->share(second), 0);
  ASSERT_TRUE(waitForShareThreads());
  EXPECT_EQ(second->share().state(), kssFinished);
}

TEST_F(ManagerTest, StatusFollowsTheCurrentRequestOnly)
{
  signIn();
  std::vector<KXShareState> reported;
  manager->onUploadChange = [&](KXManager &, const std::shared_ptr<KXShareRequest> &r) {
    reported.push_back(r->share().state());
  };
  // This request was never started by the manager, so its change notice is ignored, raising
  // nothing and leaving the status alone.
  auto stranger = KXShareRequest::create(*manager, "x");
  stranger->share().setState(kssRunning);
  manager->requestChanged(stranger);
  EXPECT_TRUE(reported.empty());
  EXPECT_EQ(manager->status(), kxmsReady);

  // A stopped share without an error kind goes straight back to ready; with one it
  // passes kxmsUploadError first.
  for (KXErrorKind kind : {kekNone, kekEncryptError}) {
    // shareAndWait gives a request the manager has run; its error and state are then forced before
    // requestChanged is called.
    auto request = shareAndWait(scratch + "missing.png");
    statuses.clear();
    request->share().setError(kind);
    request->share().setState(kssStoped);
    manager->requestChanged(request);
    if (kind == kekNone)
      EXPECT_TRUE(statuses.empty());
    else
      EXPECT_EQ(statuses, (std::vector<KXManagerStatus>{kxmsUploadError, kxmsReady}));
  }
}

TEST_F(ManagerTest, ProvidersByOption)
{
  signIn();
  // createProvider(false) gives the user's hub with the user's key; createProvider(true), checked
  // next, uses the same hub with a different key.
  auto user = manager->createProvider(false);
  auto *gaia = dynamic_cast<KXGaiaProvider *>(user.get());
  ASSERT_NE(gaia, nullptr);
  EXPECT_EQ(gaia->hub().host(), userHub->url());
  EXPECT_EQ(gaia->hub().privateKey(), userKey);
  auto forShare = manager->createProvider(true);
  auto *shareGaia = dynamic_cast<KXGaiaProvider *>(forShare.get());
  ASSERT_NE(shareGaia, nullptr);
  EXPECT_EQ(shareGaia->hub().host(), userHub->url());
  EXPECT_NE(shareGaia->hub().privateKey(), userKey);

  auto c = context();
  c.settings.testHubURL = "http://127.0.0.1:9/test-hub";
  // With kmoTestHub, the test hub URL replaces the user's hub for both providers, and only the
  // non-share provider keeps the user's key.
  KXManager testHub({kmoTestHub}, c);
  testHub.auth().setPrivateKey(userKey);
  for (bool share : {false, true}) {
    auto p = testHub.createProvider(share);
    auto *g = dynamic_cast<KXGaiaProvider *>(p.get());
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->hub().host(), "http://127.0.0.1:9/test-hub");
    EXPECT_EQ(g->hub().privateKey() == userKey, !share);
  }

  // kmoLocalStorage gives local providers instead: the user folder is "User", and a share folder
  // is 16 upper-case hex digits.
  KXManager local({kmoLocalStorage, kmoTestHub}, c);
  auto localUser = std::dynamic_pointer_cast<KXLocalProvider>(local.createProvider(false));
  ASSERT_NE(localUser, nullptr);
  EXPECT_EQ(localUser->directory(), "User");
  auto localShare = std::dynamic_pointer_cast<KXLocalProvider>(local.createProvider(true));
  ASSERT_NE(localShare, nullptr);
  EXPECT_EQ(localShare->directory().size(), 16u);
  EXPECT_EQ(localShare->directory().find_first_not_of("0123456789ABCDEF"), std::string::npos);
}

TEST_F(ManagerTest, EncryptionOperations)
{
  signIn();
  const std::string key(64, 'a');
  std::string out;
  ASSERT_TRUE(manager->encryptText(key, "hello", out));
  EXPECT_EQ(out.size(), 32u);  // IV + one block
  ASSERT_TRUE(manager->encryptForOwner("hello", out));
  EXPECT_NE(out, "hello");

  // kmoNoEncryption returns the text unchanged from both encryptText and encryptForOwner.
  KXManager plain({kmoNoEncryption}, context());
  ASSERT_TRUE(plain.encryptText(key, "hello", out));
  EXPECT_EQ(out, "hello");
  ASSERT_TRUE(plain.encryptForOwner("hello", out));
  EXPECT_EQ(out, "hello");
}

TEST_F(ManagerTest, DestroyingTheManagerSetsNone)
{
  signIn();
  std::vector<KXManagerStatus> last;
  manager->onStatusChange = [&](KXManager &m) { last.push_back(m.status()); };
  // Destroying the manager raises one final status change, to kxmsNone.
  manager.reset();
  EXPECT_EQ(last, std::vector<KXManagerStatus>{kxmsNone});
}

// History record numbers: the current second, unless a record of this run already took it.
TEST(HistoryNumbers, NeverGivesANumberTwice)
{
  // Each case feeds its clock seconds, in order, to a fresh KXHistoryNumbers.
  struct Case {
    const char *name;
    std::vector<std::int64_t> clock;  // the second at each ask
    std::vector<std::int64_t> expected;
  };
  const Case cases[] = {
      {"a lone record", {1700000000}, {1700000000}},
      {"three in one second", {50, 50, 50}, {50, 51, 52}},
      {"the clock catches up", {50, 50, 51, 53}, {50, 51, 52, 53}},
      {"the clock goes back", {50, 40, 40}, {50, 51, 52}},
      {"second zero", {0, 0}, {0, 1}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Per the rows, each number is max(now, last + 1); for example, 50, 40, 40 gives 50, 51, 52,
    // and 50, 50, 51, 53 gives 50, 51, 52, 53.
    KXHistoryNumbers numbers;
    std::vector<std::int64_t> got;
    for (std::int64_t now : c.clock)
      got.push_back(numbers.next(now));
    EXPECT_EQ(got, c.expected);
  }
}

TEST(HistoryNumbers, ShareThreadsAskingAtOnceGetDistinctNumbers)
{
  KXHistoryNumbers numbers;
  // Eight threads each take 20,000 numbers at the same second, 160,000 in all.
  constexpr int kThreads = 8, kEach = 20000;
  std::vector<std::vector<std::int64_t>> got(kThreads);
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      // Threads spin until go is set so that their requests overlap as much as possible.
      while (!go.load())
        std::this_thread::yield();
      for (int i = 0; i < kEach; ++i)
        got[t].push_back(numbers.next(1000));
    });
  go.store(true);
  for (auto &thread : threads)
    thread.join();
  std::set<std::int64_t> all;
  for (const auto &each : got)
    all.insert(each.begin(), each.end());
  // The numbers must all be distinct and run without a gap from 1000 to 1000 + 160,000 − 1 =
  // 160,999.
  ASSERT_EQ(all.size(), std::size_t(kThreads * kEach));
  EXPECT_EQ(*all.begin(), 1000);
  EXPECT_EQ(*all.rbegin(), 1000 + kThreads * kEach - 1);
}

// Every share the manager starts asks the same numbers.
TEST_F(ManagerTest, SharesOfOneManagerShareTheirHistoryNumbers)
{
  // Two environments from one manager must hold the same history-number object, so concurrent
  // shares draw from one sequence.
  const KXShareEnvironment first = manager->shareEnvironment();
  const KXShareEnvironment second = manager->shareEnvironment();
  ASSERT_TRUE(first.historyNumbers);
  EXPECT_EQ(first.historyNumbers, second.historyNumbers);
}

}  // namespace
}  // namespace inkory::test
