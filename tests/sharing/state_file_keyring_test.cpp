// The state file under the platform's own secret box, against a real gnome-keyring in a
// private D-Bus session (tests/support/with-keyring.sh).
#include "platform/user_secret_box.h"
#include "sharing/kx_state_file.h"
#include "sharing/support/engine_fixture.h"
#include "support/keyring_guard.h"

#include <filesystem>
#include <fstream>

namespace inkory::test {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps the bytes exactly as written, and a path that does not open gives an empty
// string.
std::string readAll(const std::string &path)
{
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class StateFileKeyring : public EngineTest {
protected:
  void SetUp() override
  {
    // This check runs before EngineTest::SetUp, so outside the harness the test skips with
    // mainThread still null and TearDown returns at once.
    INKORY_REQUIRE_TEST_KEYRING();
    EngineTest::SetUp();
    auto c = context();
    // This is the base fixture's context with the platform's box for the config folder in place of
    // the fake. The new manager replaces the one makeManager built and has none of its
    // notification callbacks.
    c.secretBox = makeUserSecretBox(c.configFolder);
    manager = std::make_unique<KXManager>(KXManagerOptions{}, c);
  }

  // Holds the same state that signIn writes: userKey in hex, device 0A1B2C3D and the user hub.
  KXManagerInfoStorage info() const
  {
    KXManagerInfoStorage i;
    i.version = KXShareVersion;
    i.privateKey = Crypto::privateKeyToHex(userKey);
    i.deviceID = "0A1B2C3D";
    i.hubUrl = userHub->url();
    return i;
  }
};

TEST_F(StateFileKeyring, SignInSurvivesTheRunWithTheKeyInTheKeyring)
{
  // This box is made for the manager's config folder, so the manager's own box has to open what
  // this one seals.
  auto box = makeUserSecretBox(scratch + "config/");
  ASSERT_TRUE(writeInfoStorage(manager->infoStorageName(), *box, info()));
  // The sealed file must not contain the field name or the key's hex in the clear.
  const std::string bytes = readAll(manager->infoStorageName());
  EXPECT_EQ(UserSecretBox::storeOf(bytes), SecretStore::secretService);
  EXPECT_EQ(bytes.find("PrivateKey"), std::string::npos);
  EXPECT_EQ(bytes.find(Crypto::privateKeyToHex(userKey)), std::string::npos);
  EXPECT_FALSE(fs::exists(scratch + "config/.storage-key"));  // the keyring answered

  EXPECT_TRUE(manager->isStorageValid());
  EXPECT_EQ(manager->prepare(), kekNone);
  EXPECT_EQ(manager->auth().privateKey(), userKey);
  EXPECT_EQ(manager->deviceID(), "0A1B2C3D");
  EXPECT_EQ(manager->status(), kxmsReady);
}

TEST_F(StateFileKeyring, AFileForAnotherKeyStoreDoesNotLoad)
{
  // Sealed under a key file of another folder: this folder's store has no such key.
  const std::string elsewhere = scratch + "elsewhere/";
  fs::create_directories(elsewhere);
  ::setenv("INKORY_SAVED_BUS", std::getenv("DBUS_SESSION_BUS_ADDRESS"), 1);
  ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + scratch + "no-bus").c_str(), 1);
  // The bus address points at a socket that does not exist, so this box cannot reach the keyring
  // and seals under a key file of its own folder instead, as checked below. The real address is
  // put back before the manager opens the file.
  const auto foreign = makeUserSecretBox(elsewhere)->seal(infoStorageToJSON(info()));
  ::setenv("DBUS_SESSION_BUS_ADDRESS", std::getenv("INKORY_SAVED_BUS"), 1);
  ASSERT_TRUE(foreign);
  EXPECT_EQ(UserSecretBox::storeOf(*foreign), SecretStore::basicFile);
  std::ofstream(manager->infoStorageName(), std::ios::binary) << *foreign;

  EXPECT_FALSE(manager->isStorageValid());
  EXPECT_EQ(manager->prepare(), kekNeedAuthentication);
  EXPECT_FALSE(fs::exists(manager->infoStorageName()));  // its own store answered: damaged
}

}  // namespace
}  // namespace inkory::test
