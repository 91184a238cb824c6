#include "platform/user_secret_box.h"

#include "platform/process_quit.h"
#include "platform/scratch.h"
#include "support/fake_secret_service.h"
#include "support/keyring_guard.h"
#include "support/private_bus.h"

#include <gtest/gtest.h>
// Qt's "signals" keyword (the precompiled header brings Qt in) names a field of GIO's.
#pragma push_macro("signals")
#undef signals
#include <gio/gio.h>
#pragma pop_macro("signals")
#include <openssl/evp.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

namespace inkory {

void PrintTo(SecretStore store, std::ostream *os)
{
  *os << (store == SecretStore::secretService ? "secretService"
          : store == SecretStore::basicFile   ? "basicFile"
                                              : "dpapi");
}

namespace {

using test::modeOf;
using test::ScopedEnv;
using test::ScratchFolder;

constexpr std::size_t kHeader = 6;
constexpr std::size_t kNonce = 12;
constexpr std::size_t kTag = 16;

const std::string kSecret = R"({"Version":8,"PrivateKey":"00c0ffee","DeviceID":"0A1B2C3D","HubUrl":""})";

// Opens a blob the way its layout says, with nothing but OpenSSL: header (6 bytes, also
// the additional data) | nonce | ciphertext | tag. Nothing when the tag does not match.
std::optional<std::string> openByHand(const std::string &key, const std::string &sealed)
{
  if (key.size() != 32 || sealed.size() < kHeader + kNonce + kTag)
    return std::nullopt;
  const auto *bytes = reinterpret_cast<const unsigned char *>(sealed.data());
  const std::size_t length = sealed.size() - kHeader - kNonce - kTag;
  std::string plain(length, '\0');
  std::string tag = sealed.substr(sealed.size() - kTag);
  EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
  int n = 0;
  const bool ok = EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr,
                                     reinterpret_cast<const unsigned char *>(key.data()), bytes + kHeader) == 1 &&
                  EVP_DecryptUpdate(ctx, nullptr, &n, bytes, int(kHeader)) == 1 &&
                  EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char *>(plain.data()), &n, bytes + kHeader + kNonce,
                                    int(length)) == 1 &&
                  EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, int(kTag), tag.data()) == 1 &&
                  EVP_DecryptFinal_ex(ctx, reinterpret_cast<unsigned char *>(plain.data()) + n, &n) == 1;
  EVP_CIPHER_CTX_free(ctx);
  if (!ok)
    return std::nullopt;
  return plain;
}

std::string header(char store)
{
  return std::string("IkSb\x01", 5) + store;
}

// A session bus address where nothing listens.
std::string deadBus(const ScratchFolder &scratch)
{
  return "unix:path=" + scratch.path("no-bus-here");
}

// ---- the basic key file (no Secret Service on the bus) -----------------------------------

class BasicFileBox : public ::testing::Test {
protected:
  ScratchFolder scratch;
  ScopedEnv bus{"DBUS_SESSION_BUS_ADDRESS", deadBus(scratch)};
  std::string folder = scratch.path() + "/";
  std::string keyFile = scratch.path(".storage-key");
  std::unique_ptr<UserSecretBox> box = makeUserSecretBox(folder);

  std::string sealOk(const std::string &plain)
  {
    const auto sealed = box->seal(plain);
    if (!sealed) {
      ADD_FAILURE() << "seal gave nothing";
      return {};
    }
    return *sealed;
  }
};

TEST_F(BasicFileBox, RoundTripUnderAnOwnerOnlyKeyFileThatReallyHoldsTheKey)
{
  const std::string sealed = sealOk(kSecret);
  EXPECT_EQ(UserSecretBox::storeOf(sealed), SecretStore::basicFile);
  EXPECT_EQ(sealed.substr(0, kHeader), header(2));
  EXPECT_EQ(sealed.size(), kHeader + kNonce + kSecret.size() + kTag);

  EXPECT_EQ(modeOf(keyFile), 0600);
  const std::string key = test::contentOf(keyFile);
  ASSERT_EQ(key.size(), 32u);
  EXPECT_EQ(scratch.names(), std::vector<std::string>{".storage-key"}) << "no temporary left";
  EXPECT_EQ(sealed.find(kSecret.substr(0, 12)), std::string::npos);
  EXPECT_EQ(sealed.find(key.substr(0, 8)), std::string::npos);
  EXPECT_EQ(openByHand(key, sealed), kSecret);

  std::string plain = "stale";
  EXPECT_EQ(box->open(sealed, plain), OpenResult::ok);
  EXPECT_EQ(plain, kSecret);

  // The same key serves the next blob, and a new box on the same folder opens both.
  const std::string second = sealOk("");
  EXPECT_EQ(test::contentOf(keyFile), key);
  EXPECT_NE(second.substr(kHeader, kNonce), sealed.substr(kHeader, kNonce)) << "nonce reused";
  auto again = makeUserSecretBox(scratch.path());
  EXPECT_EQ(again->open(second, plain), OpenResult::ok);
  EXPECT_EQ(plain, "");
  EXPECT_EQ(again->open(sealed, plain), OpenResult::ok);
  EXPECT_EQ(plain, kSecret);
}

TEST_F(BasicFileBox, IsChosenWhenThereIsNoSessionBusAtAll)
{
  ScopedEnv noBus("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
  ScopedEnv noDisplay("DISPLAY", std::nullopt);
  ScopedEnv runtime("XDG_RUNTIME_DIR", scratch.path());  // holds no "bus" socket
  const std::string sealed = sealOk(kSecret);
  EXPECT_EQ(UserSecretBox::storeOf(sealed), SecretStore::basicFile);
  std::string plain;
  EXPECT_EQ(box->open(sealed, plain), OpenResult::ok);
}

TEST_F(BasicFileBox, IsChosenWhenTheBusHasNoSecretService)
{
  // A live bus of our own that neither carries the keyring's name nor can start it.
  test::PrivateBus live(scratch.path());
  ScopedEnv liveBus("DBUS_SESSION_BUS_ADDRESS", live.address());
  ASSERT_EQ(std::system("dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus "
                        "org.freedesktop.DBus.GetId >/dev/null"),
            0)
      << "the bus of this test is not answering";
  const auto sealed = box->seal(kSecret);
  ASSERT_TRUE(sealed);
  EXPECT_EQ(UserSecretBox::storeOf(*sealed), SecretStore::basicFile);
}

// A bus that takes the connection and then never says a word may carry a keyring that is
// merely slow: that is no reason for the weaker key file, so there is no seal at all.
TEST_F(BasicFileBox, ABusThatNeverAnswersGivesNoSealAndNoKeyFile)
{
  // The kernel queues the connection on a listening socket that nobody accepts from, so
  // the client's greeting goes out and no answer ever comes back.
  ScratchFolder busFolder;
  const std::string path = busFolder.path("silent");
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(path.size(), sizeof address.sun_path);
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 16), 0);
  ScopedEnv silent("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + path);

  EXPECT_EQ(box->seal(kSecret), std::nullopt);
  EXPECT_TRUE(scratch.names().empty()) << "a key file was made";
  ::close(listener);
}

TEST_F(BasicFileBox, ABlobWhoseKeyFileIsGoneIsDamagedAndANewSealMakesANewKey)
{
  const std::string sealed = sealOk(kSecret);
  const std::string oldKey = test::contentOf(keyFile);
  ASSERT_EQ(::unlink(keyFile.c_str()), 0);
  std::string plain = "stale";
  EXPECT_EQ(box->open(sealed, plain), OpenResult::damaged);
  EXPECT_TRUE(plain.empty());

  const std::string fresh = sealOk(kSecret);
  EXPECT_NE(test::contentOf(keyFile), oldKey);
  EXPECT_EQ(box->open(fresh, plain), OpenResult::ok);
  EXPECT_EQ(box->open(sealed, plain), OpenResult::damaged);
}

TEST_F(BasicFileBox, KeyFilesThatCannotBeTrustedAreNotUsed)
{
  const std::string sealed = sealOk(kSecret);
  const std::string key = test::contentOf(keyFile);
  std::string plain;

  // Widened by someone, for its group or for others: narrowed again, still the key, and
  // the user hears of it.
  for (const mode_t widened : {0644, 0640, 0660, 0604}) {
    SCOPED_TRACE(::testing::Message() << "mode 0" << std::oct << widened);
    ASSERT_EQ(::chmod(keyFile.c_str(), widened), 0);
    EXPECT_EQ(box->open(sealed, plain), OpenResult::ok);
    EXPECT_EQ(modeOf(keyFile), 0600);
    EXPECT_EQ(box->takeNotices(), std::vector<std::string>{keyFile + " was open to other users (mode 0" +
                                                           (std::ostringstream() << std::oct << widened).str() +
                                                           ") and is now owner-only"});
  }
  EXPECT_EQ(box->open(sealed, plain), OpenResult::ok);
  EXPECT_TRUE(box->takeNotices().empty()) << "a key file as it should be is said to be wrong";

  // A link to a file that holds the right bytes is not followed.
  test::writeFile(scratch.path("elsewhere"), key, 0600);
  ASSERT_EQ(::unlink(keyFile.c_str()), 0);
  ASSERT_EQ(::symlink(scratch.path("elsewhere").c_str(), keyFile.c_str()), 0);
  EXPECT_EQ(box->open(sealed, plain), OpenResult::damaged);

  // Cut short.
  ASSERT_EQ(::unlink(keyFile.c_str()), 0);
  test::writeFile(keyFile, key.substr(0, 31), 0600);
  EXPECT_EQ(box->open(sealed, plain), OpenResult::damaged);

  // A seal replaces such a file with a good one.
  const std::string fresh = sealOk("x");
  EXPECT_EQ(test::contentOf(keyFile).size(), 32u);
  EXPECT_EQ(modeOf(keyFile), 0600);
  EXPECT_EQ(box->open(fresh, plain), OpenResult::ok);
}

// Nothing but a small regular file with one name is used as the key, nor narrowed, nor
// waited for. A file is replaced by a new key file (a name elsewhere keeps what it holds);
// a folder in its place leaves nothing to seal with.
TEST_F(BasicFileBox, AKeyFileThatIsNoSmallRegularFileOfOneNameIsNotUsedAndIsReplaced)
{
  const std::string sealed = sealOk(kSecret);
  const std::string key = test::contentOf(keyFile);
  // A file of the user's that anyone may write, holding the very key.
  const std::string outside = scratch.path("outside");
  test::writeFile(outside, key, 0666);
  const struct {
    const char *name;
    std::function<void()> make;
    bool replaced;
  } cases[] = {
      {"a FIFO with no writer", [&] { ASSERT_EQ(::mkfifo(keyFile.c_str(), 0600), 0); }, true},
      {"a link to /dev/zero", [&] { ASSERT_EQ(::symlink("/dev/zero", keyFile.c_str()), 0); }, true},
      {"100 MiB",
       [&] {
         test::writeFile(keyFile, "", 0600);
         std::filesystem::resize_file(keyFile, 100u << 20);
       },
       true},
      {"one byte over, open to others", [&] { test::writeFile(keyFile, key + "x", 0644); }, true},
      {"a second name of a file elsewhere", [&] { ASSERT_EQ(::link(outside.c_str(), keyFile.c_str()), 0); }, true},
      {"a folder", [&] { ASSERT_EQ(::mkdir(keyFile.c_str(), 0700), 0); }, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(keyFile);
    c.make();
    const int modeBefore = modeOf(keyFile);
    // On a thread of its own: an open that waits for the FIFO is let go and fails.
    std::string plain = "stale";
    auto opened = std::async(std::launch::async, [&] { return box->open(sealed, plain); });
    if (opened.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
      ADD_FAILURE() << "the open waited";
      ::close(::open(keyFile.c_str(), O_WRONLY | O_NONBLOCK));
      opened.wait();
      ::unlink(keyFile.c_str());  // the steps below would wait on it again
      return;
    }
    EXPECT_EQ(opened.get(), OpenResult::damaged);
    EXPECT_TRUE(plain.empty());
    EXPECT_EQ(modeOf(keyFile), modeBefore) << "narrowed before it was refused";
    const auto notices = box->takeNotices();
    ASSERT_EQ(notices.size(), 1u) << ::testing::PrintToString(notices);
    EXPECT_EQ(notices[0].rfind(keyFile + " is not used: ", 0), 0u) << notices[0];
    const auto fresh = box->seal("x");
    EXPECT_EQ(box->takeNotices(), notices) << "the seal did not find it wrong";
    struct stat st {};
    ASSERT_EQ(::lstat(keyFile.c_str(), &st), 0);
    if (!c.replaced) {
      EXPECT_EQ(fresh, std::nullopt);
      EXPECT_TRUE(S_ISDIR(st.st_mode));
      continue;
    }
    // The next seal puts a real key in its place.
    ASSERT_TRUE(fresh);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_size, 32);
    EXPECT_EQ(st.st_nlink, 1u);
    EXPECT_EQ(modeOf(keyFile), 0600);
    EXPECT_NE(test::contentOf(keyFile), key);
    EXPECT_EQ(box->open(*fresh, plain), OpenResult::ok);
  }
  EXPECT_EQ(modeOf(outside), 0666);
  EXPECT_EQ(test::contentOf(outside), key);
}

TEST_F(BasicFileBox, AKeyFileOfAnotherUserIsNotUsed)
{
  if (::geteuid() != 0)
    GTEST_SKIP() << "only root can give a file to another user";
  const std::string sealed = sealOk(kSecret);
  ASSERT_EQ(::chown(keyFile.c_str(), 65534, 65534), 0);
  std::string plain;
  EXPECT_EQ(box->open(sealed, plain), OpenResult::damaged);
}

// First uses in several processes at once, all let go at the same moment: each seals
// with the key it found or made, and one key file must remain that opens every blob (a
// later key replacing an earlier one would leave blobs that no key opens).
TEST_F(BasicFileBox, FirstUsesInSeveralProcessesAtOnceEndWithOneKeyForEveryBlob)
{
  constexpr int kProcesses = 12;
  for (int round = 0; round < 3; ++round) {
    const std::string fresh = scratch.path("round-" + std::to_string(round));
    ASSERT_EQ(::mkdir(fresh.c_str(), 0700), 0);
    int gate[2];
    ASSERT_EQ(::pipe(gate), 0);
    std::vector<pid_t> children;
    for (int i = 0; i < kProcesses; ++i) {
      const pid_t child = ::fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        ::close(gate[1]);
        char byte;
        const bool go = ::read(gate[0], &byte, 1) == 0;  // the parent closed its end
        const auto sealed = go ? makeUserSecretBox(fresh + "/")->seal(kSecret + std::to_string(i)) : std::nullopt;
        if (sealed)
          test::writeFile(fresh + "/blob-" + std::to_string(i), *sealed, 0600);
        ::_exit(sealed ? 0 : 1);
      }
      children.push_back(child);
    }
    ::close(gate[0]);
    ::close(gate[1]);
    for (const pid_t child : children) {
      int status = 0;
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    auto later = makeUserSecretBox(fresh + "/");
    for (int i = 0; i < kProcesses; ++i) {
      std::string plain;
      EXPECT_EQ(later->open(test::contentOf(fresh + "/blob-" + std::to_string(i)), plain), OpenResult::ok)
          << "round " << round << ", blob " << i;
      EXPECT_EQ(plain, kSecret + std::to_string(i));
    }
    std::vector<std::string> keyFiles;
    for (const auto &entry : std::filesystem::directory_iterator(fresh))
      if (entry.path().filename().string().rfind(".storage-key", 0) == 0)
        keyFiles.push_back(entry.path().filename().string());
    EXPECT_EQ(keyFiles, std::vector<std::string>{".storage-key"}) << "one key, no temporaries left";
  }
}

TEST_F(BasicFileBox, NoFolderForTheKeyMeansNoSeal)
{
  auto lost = makeUserSecretBox(scratch.path("missing") + "/");
  EXPECT_EQ(lost->seal(kSecret), std::nullopt);
}

struct Tamper {
  const char *name;
  std::function<std::string(std::string)> change;
  std::optional<SecretStore> storeAfter;
};

void PrintTo(const Tamper &tamper, std::ostream *os)
{
  *os << tamper.name;
}

class TamperedBlob : public BasicFileBox, public ::testing::WithParamInterface<Tamper> {};

TEST_P(TamperedBlob, IsDamaged)
{
  const std::string sealed = sealOk(kSecret);
  const std::string changed = GetParam().change(sealed);
  ASSERT_NE(changed, sealed);
  EXPECT_EQ(UserSecretBox::storeOf(changed), GetParam().storeAfter);
  std::string plain = "stale";
  EXPECT_EQ(box->open(changed, plain), OpenResult::damaged);
  EXPECT_TRUE(plain.empty());
}

std::string flipped(std::string s, std::size_t at)
{
  s[at] = char(s[at] ^ 0x01);
  return s;
}

INSTANTIATE_TEST_SUITE_P(
    Changes, TamperedBlob,
    ::testing::Values(
        Tamper{"Magic", [](std::string s) { return flipped(s, 0); }, std::nullopt},
        Tamper{"Format", [](std::string s) { return flipped(s, 4); }, std::nullopt},
        Tamper{"UnknownStore",
               [](std::string s) {
                 s[5] = 9;
                 return s;
               },
               std::nullopt},
        Tamper{"ForeignStoreDpapi",
               [](std::string s) {
                 s[5] = 3;
                 return s;
               },
               SecretStore::dpapi},
        Tamper{"Nonce", [](std::string s) { return flipped(s, kHeader + 3); }, SecretStore::basicFile},
        Tamper{"Ciphertext", [](std::string s) { return flipped(s, kHeader + kNonce + 5); }, SecretStore::basicFile},
        Tamper{"Tag", [](std::string s) { return flipped(s, s.size() - 1); }, SecretStore::basicFile},
        Tamper{"TruncatedByOne",
               [](std::string s) {
                 s.pop_back();
                 return s;
               },
               SecretStore::basicFile},
        Tamper{"ExtendedByOne", [](std::string s) { return s + "x"; }, SecretStore::basicFile},
        Tamper{"TooShortForATag", [](std::string s) { return s.substr(0, kHeader + kNonce + kTag - 1); }, std::nullopt},
        Tamper{"HeaderOnly", [](std::string s) { return s.substr(0, kHeader); }, std::nullopt},
        Tamper{"Empty", [](std::string) { return std::string(); }, std::nullopt},
        Tamper{"PlainJson", [](std::string) { return kSecret; }, std::nullopt}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(BasicFileBox, ASecretServiceBlobWithNoSecretServiceIsUnavailableNotDamaged)
{
  std::string blob = sealOk(kSecret);
  blob[5] = 1;  // now it names the Secret Service, which is not on this bus
  ASSERT_EQ(UserSecretBox::storeOf(blob), SecretStore::secretService);
  std::string plain = "stale";
  EXPECT_EQ(box->open(blob, plain), OpenResult::storeUnavailable);
  EXPECT_TRUE(plain.empty());
}

// ---- the Secret Service (private keyring of tests/support/with-keyring.sh) ---------------

std::string runCommand(const std::string &command)
{
  std::string out;
  if (FILE *pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
      out.append(buffer, n);
    ::pclose(pipe);
  }
  return out;
}

// The key as the keyring holds it, read by libsecret's own command line tool.
std::string keyringKey()
{
  return runCommand("secret-tool lookup purpose state-file 2>/dev/null");
}

class SecretBoxKeyring : public ::testing::Test {
protected:
  void SetUp() override { INKORY_REQUIRE_TEST_KEYRING(); }

  ScratchFolder scratch;
  std::string folder = scratch.path() + "/";
  std::unique_ptr<UserSecretBox> box = makeUserSecretBox(folder);
};

TEST_F(SecretBoxKeyring, RoundTripWithTheKeyInTheKeyringOnly)
{
  const auto sealed = box->seal(kSecret);
  ASSERT_TRUE(sealed);
  EXPECT_EQ(UserSecretBox::storeOf(*sealed), SecretStore::secretService);
  EXPECT_EQ(sealed->substr(0, kHeader), header(1));
  EXPECT_TRUE(scratch.names().empty()) << "no key file next to a keyring";

  const std::string key = keyringKey();
  ASSERT_EQ(key.size(), 32u);
  EXPECT_EQ(sealed->find(kSecret.substr(0, 12)), std::string::npos);
  EXPECT_EQ(sealed->find(key.substr(0, 8)), std::string::npos);
  EXPECT_EQ(openByHand(key, *sealed), kSecret);
  const std::string item = runCommand("secret-tool search --all purpose state-file 2>&1");
  EXPECT_NE(item.find("\nschema = app.ostrel.Inkory.StateKey\n"), std::string::npos) << item;

  std::string plain;
  EXPECT_EQ(box->open(*sealed, plain), OpenResult::ok);
  EXPECT_EQ(plain, kSecret);

  // Later seals, from any box, use the same key.
  auto other = makeUserSecretBox(scratch.path("elsewhere/"));
  const auto second = other->seal("second");
  ASSERT_TRUE(second);
  EXPECT_EQ(keyringKey(), key);
  EXPECT_EQ(box->open(*second, plain), OpenResult::ok);
  EXPECT_EQ(plain, "second");
}

TEST_F(SecretBoxKeyring, ABlobWhoseKeyWasRemovedFromTheKeyringIsDamaged)
{
  const auto sealed = box->seal(kSecret);
  ASSERT_TRUE(sealed);
  ASSERT_EQ(std::system("secret-tool clear purpose state-file"), 0);
  ASSERT_EQ(keyringKey(), "");
  std::string plain = "stale";
  EXPECT_EQ(box->open(*sealed, plain), OpenResult::damaged);
  EXPECT_TRUE(plain.empty());
}

TEST_F(SecretBoxKeyring, TamperedBytesAreDamaged)
{
  const auto sealed = box->seal(kSecret);
  ASSERT_TRUE(sealed);
  std::string plain;
  EXPECT_EQ(box->open(flipped(*sealed, sealed->size() - 1), plain), OpenResult::damaged);
  EXPECT_EQ(box->open(flipped(*sealed, kHeader + kNonce), plain), OpenResult::damaged);
  // Renamed to the basic store: there is no key file, and the keyring's key is not asked.
  std::string renamed = *sealed;
  renamed[5] = 2;
  EXPECT_EQ(box->open(renamed, plain), OpenResult::damaged);
}

TEST_F(SecretBoxKeyring, WithTheServiceGoneItsBlobsWaitAndNewOnesUseTheKeyFile)
{
  const auto inKeyring = box->seal(kSecret);
  ASSERT_TRUE(inKeyring);
  std::optional<std::string> inFile;
  std::string plain;
  {
    ScopedEnv gone("DBUS_SESSION_BUS_ADDRESS", deadBus(scratch));
    EXPECT_EQ(box->open(*inKeyring, plain), OpenResult::storeUnavailable);
    inFile = box->seal(kSecret);
    ASSERT_TRUE(inFile);
    EXPECT_EQ(UserSecretBox::storeOf(*inFile), SecretStore::basicFile);
  }
  // Back on the bus: each blob opens from the store it names.
  EXPECT_EQ(box->open(*inKeyring, plain), OpenResult::ok);
  EXPECT_EQ(plain, kSecret);
  EXPECT_EQ(box->open(*inFile, plain), OpenResult::ok);
  EXPECT_EQ(plain, kSecret);
}

// Last of the suite: it leaves the keyring locked (each CTest test has a keyring of its own).
TEST_F(SecretBoxKeyring, ALockedKeyringThatCannotBeUnlockedIsUnavailableAndGetsNoNewKey)
{
  const auto sealed = box->seal(kSecret);
  ASSERT_TRUE(sealed);
  // Locked, the keyring asks for its password through a prompter that cannot show
  // itself here: the unlock fails, as when a user dismisses the prompt.
  ASSERT_EQ(std::system("dbus-send --session --print-reply --dest=org.freedesktop.secrets "
                        "/org/freedesktop/secrets org.freedesktop.Secret.Service.Lock "
                        "array:objpath:/org/freedesktop/secrets/collection/login >/dev/null"),
            0);
  std::string plain = "stale";
  EXPECT_EQ(box->open(*sealed, plain), OpenResult::storeUnavailable);
  EXPECT_TRUE(plain.empty());
  EXPECT_EQ(box->seal(kSecret), std::nullopt) << "a locked keyring is not a reason for a weaker store";
  EXPECT_TRUE(scratch.names().empty());
}

// ---- a Secret Service that the bus starts on demand ------------------------------------

// How the bus's start of the keyring goes: the body of the start script, which runs with
// DIR set to a private folder of the test and leaves its process id there (the test ends
// it, or the keyring it became, at its end).
struct KeyringStart {
  const char *name;
  std::string script;
  std::optional<SecretStore> sealedBy;
};

void PrintTo(const KeyringStart &start, std::ostream *os)
{
  *os << start.name;
}

// A private bus that starts the keyring service with startScript when asked for it.
class BusStartedKeyring : public SecretBoxKeyring {
protected:
  void TearDown() override
  {
    // The keyring started for this test ends with it, by its process id.
    const std::string pid = test::contentOf(busFolder.path("keyring.pid"));
    if (!pid.empty())
      ::kill(pid_t(std::stoi(pid)), SIGTERM);
  }

  // The bus folder's service file names a script that records its process id in the
  // folder (as DIR) and then runs startScript.
  void prepareKeyringService(const std::string &startScript)
  {
    const std::string dir = busFolder.path();
    ASSERT_EQ(::mkdir((dir + "/services").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((dir + "/home").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((dir + "/runtime").c_str(), 0700), 0);
    test::writeFile(dir + "/start-keyring",
                    "#!/bin/sh\nDIR='" + dir + "'\necho $$ >\"$DIR/keyring.pid\"\n" + startScript, 0700);
    test::writeFile(dir + "/services/org.freedesktop.secrets.service",
                    "[D-BUS Service]\nName=org.freedesktop.secrets\nExec=" + dir + "/start-keyring\n");
  }

  ScratchFolder busFolder;
};

// A real keyring, unlocked, in the bus folder's own home.
constexpr const char *kStartGnomeKeyring =
    "export HOME=\"$DIR/home\" XDG_DATA_HOME=\"$DIR/home\" XDG_RUNTIME_DIR=\"$DIR/runtime\"\n"
    "export DBUS_SESSION_BUS_ADDRESS=\"$DBUS_STARTER_ADDRESS\"\n"
    "exec gnome-keyring-daemon --foreground --unlock --components=secrets <<EOF\n\nEOF\n";

class SecretBoxKeyringStartedByTheBus : public BusStartedKeyring, public ::testing::WithParamInterface<KeyringStart> {};

// A keyring that takes longer to start than a ping is given (as at login, when the
// program starts before the keyring) is waited for, and one whose start fails is a
// store that cannot be asked now: neither is a reason to put the key in a file.
TEST_P(SecretBoxKeyringStartedByTheBus, IsTheStoreAndNeverGivesWayToTheKeyFile)
{
  ASSERT_NO_FATAL_FAILURE(prepareKeyringService(GetParam().script));
  const std::string dir = busFolder.path();
  test::PrivateBus bus(dir, dir + "/services");
  ScopedEnv onBus("DBUS_SESSION_BUS_ADDRESS", bus.address());

  const auto sealed = box->seal(kSecret);
  EXPECT_EQ(sealed ? UserSecretBox::storeOf(*sealed) : std::nullopt, GetParam().sealedBy);
  EXPECT_TRUE(scratch.names().empty()) << "a key file was made";
  std::string plain;
  if (sealed) {
    EXPECT_EQ(box->open(*sealed, plain), OpenResult::ok);
    EXPECT_EQ(plain, kSecret);
  } else {
    EXPECT_EQ(box->open(header(1) + std::string(kNonce + kTag + 4, '\0'), plain), OpenResult::storeUnavailable);
  }
}

INSTANTIATE_TEST_SUITE_P(Starts, SecretBoxKeyringStartedByTheBus,
                         ::testing::Values(
                             // Longer than the few seconds a ping may take; the bus holds the calls meanwhile.
                             KeyringStart{"Slow", std::string("sleep 6\n") + kStartGnomeKeyring,
                                          SecretStore::secretService},
                             KeyringStart{"Failing", "exit 1\n", std::nullopt}),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- a session bus that goes away ------------------------------------------------------

// The desktop notifier holds GIO's shared session connection for the life of the program,
// and libsecret talks over that same connection. GIO's default for it is to end the whole
// process when its bus goes away; once the key store has used it, a bus that ends must
// end only the keyring's answers. The bus is the test's own, with a keyring it starts.
class SecretBoxBusEnd : public BusStartedKeyring {};

TEST_F(SecretBoxBusEnd, TheProcessOutlivesTheBusItsKeyringCallsWentOver)
{
  ASSERT_NO_FATAL_FAILURE(prepareKeyringService(kStartGnomeKeyring));
  const std::string dir = busFolder.path();
  test::PrivateBus bus(dir, dir + "/services");
  ScopedEnv onBus("DBUS_SESSION_BUS_ADDRESS", bus.address());

  // Held as the notifier holds it, across the key store's calls.
  GDBusConnection *shared = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  ASSERT_NE(shared, nullptr);
  const auto sealed = box->seal(kSecret);
  ASSERT_TRUE(sealed);
  ASSERT_EQ(UserSecretBox::storeOf(*sealed), SecretStore::secretService);

  bool closed = false;
  g_signal_connect_after(shared, "closed", G_CALLBACK(+[](GDBusConnection *, gboolean, GError *, gpointer seen) {
                           *static_cast<bool *>(seen) = true;
                         }),
                         &closed);
  // The bus daemon, by the process id it gives for itself.
  GVariant *reply =
      g_dbus_connection_call_sync(shared, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                  "GetConnectionUnixProcessID", g_variant_new("(s)", "org.freedesktop.DBus"),
                                  G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 60000, nullptr, nullptr);
  ASSERT_NE(reply, nullptr);
  guint32 daemon = 0;
  g_variant_get(reply, "(u)", &daemon);
  g_variant_unref(reply);
  ASSERT_EQ(::kill(pid_t(daemon), SIGTERM), 0);

  // GIO tells of the end on the main context, where its own handler would then raise
  // SIGTERM: this process would end here.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!closed && std::chrono::steady_clock::now() < deadline)
    if (!g_main_context_iteration(nullptr, FALSE))
      g_usleep(10000);
  EXPECT_TRUE(closed) << "the connection never reported the bus's end";
  std::string plain;
  EXPECT_EQ(box->open(*sealed, plain), OpenResult::storeUnavailable);
  g_object_unref(shared);
}

// Whether a line is in the stand-in keyring's log, waited for up to a minute.
bool keyringLogged(const std::string &log, const std::string &line)
{
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (test::contentOf(log).find(line + "\n") == std::string::npos) {
    if (std::chrono::steady_clock::now() >= deadline)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// In a child of its own (see below): 0 when the process lived through all of it, with a
// line on stderr once the bus had ended during the call.
int sealWhileTheBusEnds(UserSecretBox &box, const std::string &dir)
{
  test::PrivateBus bus(dir);
  ScopedEnv onBus("DBUS_SESSION_BUS_ADDRESS", bus.address());
  const std::string log = dir + "/keyring.log";
  test::FakeSecretService keyring(log, "--silent-at-open-session");
  if (!keyring.ready())
    return 2;
  auto sealed = std::async(std::launch::async, [&] { return box.seal(kSecret); });
  if (!keyringLogged(log, "open-session"))
    return 3;
  ::kill(bus.pid(), SIGTERM);
  if (sealed.wait_for(std::chrono::seconds(60)) != std::future_status::ready || sealed.get())
    return 4;
  std::fprintf(stderr, "the bus ended during the call\n");
  // The end reaches the connection's users on the main context, which nobody iterated
  // so far: GIO's own handler would end the process here. The connection is held only
  // now, to see that end arrive.
  GDBusConnection *shared = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  bool closed = shared == nullptr;
  if (shared)
    g_signal_connect_after(shared, "closed", G_CALLBACK(+[](GDBusConnection *, gboolean, GError *, gpointer seen) {
                             *static_cast<bool *>(seen) = true;
                           }),
                           &closed);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!closed && std::chrono::steady_clock::now() < deadline)
    if (!g_main_context_iteration(nullptr, FALSE))
      g_usleep(10000);
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  if (shared)
    g_object_unref(shared);
  return closed ? 0 : 5;
}

// The same with nothing else holding GIO's shared connection: the key store itself must
// hold the one it turned exit-on-close off for, or libsecret talks over a fresh one that
// would end the process. The bus ends while the keyring keeps a call open. A child runs
// it, so that a process ended by the bus's end is a failure, not the end of the tests.
TEST_F(SecretBoxBusEnd, TheProcessOutlivesTheBusEndingInAKeyringCallThatNothingElseHeldItFor)
{
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::_Exit(sealWhileTheBusEnds(*box, busFolder.path())), ::testing::ExitedWithCode(0),
              "the bus ended during the call");
}

// The program's quit ends a keyring call that the keyring keeps waiting (its unlock
// prompt left open), long before the call's own budget: the prompt is given up. A call
// begun after the quit does not reach the keyring at all.
class SecretBoxQuit : public SecretBoxKeyring {
protected:
  void TearDown() override { ProcessQuit::resetForTests(); }
};

TEST_F(SecretBoxQuit, EndsTheKeyringCallsInFlightAndAfterIt)
{
  const std::string dir = scratch.path("bus");
  ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
  test::PrivateBus bus(dir);
  ScopedEnv onBus("DBUS_SESSION_BUS_ADDRESS", bus.address());
  const std::string log = dir + "/keyring.log";
  test::FakeSecretService keyring(log);
  ASSERT_TRUE(keyring.ready());

  auto sealed = std::async(std::launch::async, [&] { return box->seal(kSecret); });
  ASSERT_TRUE(keyringLogged(log, "prompt"));
  ProcessQuit::begin();
  // Half the call's budget: the quit, not the budget, ended it.
  ASSERT_EQ(sealed.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(sealed.get(), std::nullopt);

  std::string plain;
  EXPECT_EQ(box->open(header(1) + std::string(kNonce + kTag + 4, '\0'), plain), OpenResult::storeUnavailable);
  EXPECT_EQ(box->seal(kSecret), std::nullopt);
  EXPECT_EQ(test::contentOf(log), "prompt\ndismissed\n") << "a call after the quit reached the keyring";
  EXPECT_TRUE(scratch.names() == std::vector<std::string>{"bus"}) << "a key file was made";
}
}  // namespace
}  // namespace inkory
