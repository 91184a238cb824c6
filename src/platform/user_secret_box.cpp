// Linux user secret box: AES-256-GCM under one random key per user, kept in the Secret
// Service when the session bus has one (running or startable), else in a 0600 key file
// of its own.
//
// Nothing here keeps a bus connection between calls: each seal or open asks the bus
// named by the environment at that moment, so a keyring that appears or goes away
// between two calls is seen. A dead bus never ends the process: the presence probe uses
// private connections, and a keyring call turns off the exit-on-close of GIO's shared
// connection before libsecret takes it. Every call has a budget, and the program's quit
// cancels the calls in flight.
#include "platform/user_secret_box.h"

#include "platform/private_data_folder.h"
#include "platform/process_quit.h"
#include "platform/secret_box_format.h"

#include <libsecret/secret.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace inkory {

std::optional<SecretStore> UserSecretBox::storeOf(std::string_view sealed)
{
  return secretbox::storeOf(sealed);
}

namespace {

using Key = std::array<unsigned char, secretbox::kKeySize>;

// Questions to the bus daemon itself, which answers at once whatever the keyring does.
constexpr auto kBusBudget = std::chrono::seconds(5);
// Lookups and stores may show an unlock prompt to the user, who needs time to answer.
constexpr auto kKeyringBudget = std::chrono::seconds(60);
// Each single D-Bus call of libsecret; a hung service must not hold the caller for long.
constexpr int kCallTimeoutMs = 10000;

constexpr const char *kSecretsName = "org.freedesktop.secrets";
constexpr const char *kPurpose = "state-file";
constexpr const char *kKeyLabel = "Ostrel Inkory sign-in state key";
constexpr const char *kKeyFileName = ".storage-key";

class KeyWipe {
public:
  explicit KeyWipe(Key &key) : key_(key) {}
  ~KeyWipe() { OPENSSL_cleanse(key_.data(), key_.size()); }
  KeyWipe(const KeyWipe &) = delete;
  KeyWipe &operator=(const KeyWipe &) = delete;

private:
  Key &key_;
};

void wipeString(std::string &s)
{
  if (!s.empty())
    OPENSSL_cleanse(s.data(), s.size());
  s.clear();
}

// Where a key was looked for: found, certainly not there (or unusable), or the store
// could not be asked.
enum class Lookup { found, missing, unavailable };

// ---- bounded GIO calls ---------------------------------------------------------------

// Cancels its GCancellable when the budget runs out or the program's quit begins before
// the scope ends: a keyring that keeps a call waiting (an unlock prompt left open, a
// service that never answers) holds no quit. A call begun after the quit is cancelled at
// once. The cancel always comes from the watcher thread, never from the quitting one.
class Deadline {
public:
  explicit Deadline(std::chrono::milliseconds budget)
      : cancellable_(g_cancellable_new()), thread_([this, budget] { watch(budget); }), quitWatch_([this] {
          {
            std::lock_guard lock(mutex_);
            quitting_ = true;
          }
          changed_.notify_all();
        })
  {
    // Before any call can begin with it: that call then never reaches the bus.
    if (ProcessQuit::underWay())
      g_cancellable_cancel(cancellable_);
  }
  ~Deadline()
  {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    changed_.notify_all();
    thread_.join();
    g_object_unref(cancellable_);
  }
  Deadline(const Deadline &) = delete;
  Deadline &operator=(const Deadline &) = delete;
  GCancellable *cancellable() const { return cancellable_; }

private:
  void watch(std::chrono::milliseconds budget)
  {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, budget, [this] { return done_ || quitting_; });
    if (!done_)
      g_cancellable_cancel(cancellable_);
  }

  GCancellable *cancellable_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool done_ = false;
  bool quitting_ = false;
  std::thread thread_;
  // Declared last: made once the watcher runs, gone while what its wake touches is there.
  ProcessQuit::Watch quitWatch_;
};

struct ErrorHolder {
  GError *error = nullptr;
  ~ErrorHolder()
  {
    if (error)
      g_error_free(error);
  }
};

// A private connection to this session's bus (not GIO's shared one, which ends the
// process when its bus closes); null when there is no bus to connect to. cancelled tells
// a bus that did not answer in time from one that is not there.
GDBusConnection *openSessionBus(GCancellable *cancellable, bool &cancelled)
{
  ErrorHolder err;
  GDBusConnection *bus = nullptr;
  if (gchar *address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, cancellable, &err.error)) {
    bus = g_dbus_connection_new_for_address_sync(address,
                                                 GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                      G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                                 nullptr, cancellable, &err.error);
    g_free(address);
  }
  cancelled = err.error && g_error_matches(err.error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
  if (bus)
    g_dbus_connection_set_exit_on_close(bus, FALSE);
  return bus;
}

void closeSessionBus(GDBusConnection *bus)
{
  g_dbus_connection_close_sync(bus, nullptr, nullptr);
  g_object_unref(bus);
}

// What the session bus says of the Secret Service.
enum class Presence {
  absent,   // no bus, or a bus that neither carries the service nor can start it
  present,  // running, or startable by the bus (which then holds our calls until it runs)
  unknown,  // the bus did not answer
};

Presence secretServicePresence()
{
  Deadline deadline(kBusBudget);
  bool cancelled = false;
  GDBusConnection *bus = openSessionBus(deadline.cancellable(), cancelled);
  if (!bus)
    return cancelled ? Presence::unknown : Presence::absent;
  const auto ask = [&](const char *method, GVariant *args, const char *replyType) {
    ErrorHolder err;
    return g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                       method, args, G_VARIANT_TYPE(replyType), G_DBUS_CALL_FLAGS_NONE,
                                       int(std::chrono::milliseconds(kBusBudget).count()), deadline.cancellable(),
                                       &err.error);
  };
  Presence presence = Presence::unknown;
  if (GVariant *owned = ask("NameHasOwner", g_variant_new("(s)", kSecretsName), "(b)")) {
    gboolean has = FALSE;
    g_variant_get(owned, "(b)", &has);
    g_variant_unref(owned);
    presence = has ? Presence::present : Presence::absent;
  }
  if (presence == Presence::absent) {
    presence = Presence::unknown;
    if (GVariant *names = ask("ListActivatableNames", nullptr, "(as)")) {
      GVariant *list = g_variant_get_child_value(names, 0);
      const gchar **all = g_variant_get_strv(list, nullptr);
      presence = Presence::absent;
      for (const gchar **name = all; *name; ++name)
        if (g_strcmp0(*name, kSecretsName) == 0)
          presence = Presence::present;
      g_free(all);
      g_variant_unref(list);
      g_variant_unref(names);
    }
  }
  closeSessionBus(bus);
  return presence;
}

// Whether the Secret Service answers a ping, which also starts one that the bus can
// start. A keyring that is still starting (as at login) is waited for as long as a
// keyring call may take.
bool secretServiceAnswers()
{
  Deadline deadline(kKeyringBudget);
  bool cancelled = false;
  GDBusConnection *bus = openSessionBus(deadline.cancellable(), cancelled);
  if (!bus)
    return false;
  ErrorHolder err;
  GVariant *reply = g_dbus_connection_call_sync(
      bus, kSecretsName, "/org/freedesktop/secrets", "org.freedesktop.DBus.Peer", "Ping", nullptr, nullptr,
      G_DBUS_CALL_FLAGS_NONE, int(std::chrono::milliseconds(kKeyringBudget).count()), deadline.cancellable(),
      &err.error);
  const bool answered = reply != nullptr;
  if (reply)
    g_variant_unref(reply);
  closeSessionBus(bus);
  return answered;
}

// ---- the Secret Service store ----------------------------------------------------------

const SecretSchema *stateKeySchema()
{
  static const SecretSchema schema = [] {
    SecretSchema s{};
    s.name = "app.ostrel.Inkory.StateKey";
    s.flags = SECRET_SCHEMA_NONE;
    s.attributes[0].name = "purpose";
    s.attributes[0].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
    return s;
  }();
  return &schema;
}

// One conversation with the Secret Service: its own proxy and session, dropped at the
// end so that no connection outlives the call.
class SecretServiceSession {
public:
  SecretServiceSession() : deadline_(kKeyringBudget)
  {
    attributes_ = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(attributes_, const_cast<char *>("purpose"), const_cast<char *>(kPurpose));
    ErrorHolder err;
    // libsecret talks over GIO's shared session connection, whose exit-on-close would end
    // the whole program when the bus goes away. It is turned off before libsecret asks for
    // the connection, which is held for the whole conversation so that libsecret finds this
    // very one (GIO makes a fresh shared connection once the last holder has let go).
    sharedBus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, deadline_.cancellable(), nullptr);
    if (sharedBus_)
      g_dbus_connection_set_exit_on_close(sharedBus_, FALSE);
    service_ = secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION,
                                        deadline_.cancellable(), &err.error);
    if (service_)
      g_dbus_proxy_set_default_timeout(G_DBUS_PROXY(service_), kCallTimeoutMs);
  }
  ~SecretServiceSession()
  {
    if (service_)
      g_object_unref(service_);
    if (sharedBus_)
      g_object_unref(sharedBus_);
    g_hash_table_unref(attributes_);
  }
  SecretServiceSession(const SecretServiceSession &) = delete;
  SecretServiceSession &operator=(const SecretServiceSession &) = delete;

  // Searches rather than looks up: a lookup gives "nothing" both when there is no key
  // and when the keyring stayed locked (unlock prompt dismissed or impossible), and only
  // the first of these may count as a missing key.
  Lookup lookup(Key &key)
  {
    if (!service_)
      return Lookup::unavailable;
    ErrorHolder err;
    GList *items = secret_service_search_sync(service_, stateKeySchema(), attributes_,
                                              SecretSearchFlags(SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS),
                                              deadline_.cancellable(), &err.error);
    if (err.error)
      return Lookup::unavailable;
    if (!items)
      return Lookup::missing;
    Lookup result = Lookup::unavailable;
    auto *item = static_cast<SecretItem *>(items->data);
    if (!secret_item_get_locked(item)) {
      if (SecretValue *value = secret_item_get_secret(item)) {
        gsize length = 0;
        const gchar *bytes = secret_value_get(value, &length);
        result = bytes && length == key.size() ? Lookup::found : Lookup::missing;
        if (result == Lookup::found)
          std::copy(bytes, bytes + key.size(), key.begin());
        secret_value_unref(value);  // libsecret keeps secrets in memory it wipes on release
      }
    }
    g_list_free_full(items, g_object_unref);
    return result;
  }

  bool store(const Key &key)
  {
    if (!service_)
      return false;
    SecretValue *value =
        secret_value_new(reinterpret_cast<const gchar *>(key.data()), gssize(key.size()), "application/octet-stream");
    ErrorHolder err;
    const gboolean stored =
        secret_service_store_sync(service_, stateKeySchema(), attributes_, SECRET_COLLECTION_DEFAULT, kKeyLabel, value,
                                  deadline_.cancellable(), &err.error);
    secret_value_unref(value);
    return stored;
  }

private:
  Deadline deadline_;
  GHashTable *attributes_ = nullptr;
  GDBusConnection *sharedBus_ = nullptr;
  SecretService *service_ = nullptr;
};

// ---- the basic key file ------------------------------------------------------------------

// found: key filled. missing: no key file (taken says false), or one that is not ours to
// trust (PrivateDataFolder::read's rule, or not a key's size). unavailable: it exists but
// cannot be read now, or its folder breaks the data folder's rule. Reached through the
// folder's descriptor only, and read straight into the key. What the user should hear of
// (a refusal, a narrowing) goes to notices.
Lookup readKeyFile(const std::string &keyFolder, int ownedLevels, Key &key, std::vector<std::string> &notices,
                   bool *taken = nullptr)
{
  if (taken)
    *taken = true;
  PrivateDataFolder folder(keyFolder, PrivateDataFolder::Open::existing, ownedLevels);
  if (folder.status() == PrivateDataFolder::Status::missing)
    return Lookup::missing;
  int fd = -1;
  std::string notice;
  const PrivateDataFolder::Found found = folder.openFile(kKeyFileName, key.size(), fd, &notice);
  if (!notice.empty())
    notices.push_back(notice);
  switch (found) {
  case PrivateDataFolder::Found::file:
    break;
  case PrivateDataFolder::Found::missing:
    if (taken)
      *taken = false;
    return Lookup::missing;
  case PrivateDataFolder::Found::refused:
    return Lookup::missing;
  case PrivateDataFolder::Found::failed:
    return Lookup::unavailable;
  }
  std::size_t have = 0;
  Lookup result = Lookup::found;
  while (have < key.size()) {
    const ssize_t n = ::read(fd, key.data() + have, key.size() - have);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0) {
      result = n == 0 ? Lookup::missing : Lookup::unavailable;
      if (n == 0)
        notices.push_back(folder.pathOf(kKeyFileName) + " is not used: it is shorter than a key");
      break;
    }
    have += std::size_t(n);
  }
  ::close(fd);
  if (result != Lookup::found)
    OPENSSL_cleanse(key.data(), key.size());
  return result;
}

// Puts key in place as the key file: a complete 0600 file appears under its name or
// nothing does. With replace false an existing key file wins (two first uses at once
// must end with one key); the caller reads the file again afterwards. The folder is not
// made here: without it there is no key file.
bool writeKeyFile(const std::string &keyFolder, int ownedLevels, const Key &key, bool replace)
{
  PrivateDataFolder folder(keyFolder, PrivateDataFolder::Open::existing, ownedLevels);
  // Straight from the key's own bytes: no stdio buffer ever holds it.
  return folder.write(kKeyFileName, std::string_view(reinterpret_cast<const char *>(key.data()), key.size()),
                      replace ? PrivateDataFolder::Replace::yes : PrivateDataFolder::Replace::no);
}

bool newRandomKey(Key &key)
{
  return RAND_bytes(key.data(), int(key.size())) == 1;
}

// ---- AES-256-GCM -----------------------------------------------------------------------

struct CipherContext {
  EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
  ~CipherContext() { EVP_CIPHER_CTX_free(ctx); }
};

std::optional<std::string> encrypt(SecretStore store, const Key &key, std::string_view plain)
{
  if (plain.size() > std::size_t(INT32_MAX) - 64)
    return std::nullopt;
  const std::string header = secretbox::header(store);
  std::string sealed = header;
  sealed.resize(header.size() + secretbox::kNonceSize + plain.size() + secretbox::kTagSize);
  auto *nonce = reinterpret_cast<unsigned char *>(sealed.data() + header.size());
  auto *out = nonce + secretbox::kNonceSize;
  if (RAND_bytes(nonce, int(secretbox::kNonceSize)) != 1)
    return std::nullopt;
  CipherContext c;
  int n = 0;
  int tail = 0;
  if (!c.ctx || EVP_EncryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_IVLEN, int(secretbox::kNonceSize), nullptr) != 1 ||
      EVP_EncryptInit_ex(c.ctx, nullptr, nullptr, key.data(), nonce) != 1 ||
      EVP_EncryptUpdate(c.ctx, nullptr, &n, reinterpret_cast<const unsigned char *>(header.data()),
                        int(header.size())) != 1 ||
      EVP_EncryptUpdate(c.ctx, out, &n, reinterpret_cast<const unsigned char *>(plain.data()), int(plain.size())) !=
          1 ||
      EVP_EncryptFinal_ex(c.ctx, out + n, &tail) != 1 ||
      EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_GET_TAG, int(secretbox::kTagSize), out + plain.size()) != 1)
    return std::nullopt;
  return sealed;
}

bool decrypt(const Key &key, std::string_view sealed, std::string &plain)
{
  const std::size_t bodyStart = secretbox::kHeaderSize + secretbox::kNonceSize;
  const std::size_t length = sealed.size() - bodyStart - secretbox::kTagSize;
  const auto *bytes = reinterpret_cast<const unsigned char *>(sealed.data());
  std::array<unsigned char, secretbox::kTagSize> tag{};
  std::copy_n(bytes + bodyStart + length, secretbox::kTagSize, tag.begin());
  plain.assign(length, '\0');
  CipherContext c;
  int n = 0;
  int tail = 0;
  const bool ok = c.ctx && EVP_DecryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
                  EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_IVLEN, int(secretbox::kNonceSize), nullptr) == 1 &&
                  EVP_DecryptInit_ex(c.ctx, nullptr, nullptr, key.data(), bytes + secretbox::kHeaderSize) == 1 &&
                  EVP_DecryptUpdate(c.ctx, nullptr, &n, bytes, int(secretbox::kHeaderSize)) == 1 &&
                  EVP_DecryptUpdate(c.ctx, reinterpret_cast<unsigned char *>(plain.data()), &n, bytes + bodyStart,
                                    int(length)) == 1 &&
                  EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_TAG, int(secretbox::kTagSize), tag.data()) == 1 &&
                  EVP_DecryptFinal_ex(c.ctx, reinterpret_cast<unsigned char *>(plain.data()) + n, &tail) == 1;
  if (!ok)
    wipeString(plain);
  return ok;
}

// ---- the box -----------------------------------------------------------------------------

class LinuxUserSecretBox final : public UserSecretBox {
public:
  LinuxUserSecretBox(std::string keyFolder, int ownedLevels)
      : keyFolder_(std::move(keyFolder)), ownedLevels_(ownedLevels)
  {}

  std::optional<std::string> seal(std::string_view plain) override
  {
    Key key{};
    KeyWipe wipe(key);
    // The key file only where there is no Secret Service at all: one that is slow, locked
    // or failing is not a reason for a weaker store, and gives no seal now.
    const Presence presence = secretServicePresence();
    if (presence == Presence::unknown)
      return std::nullopt;
    const SecretStore store = presence == Presence::present ? SecretStore::secretService : SecretStore::basicFile;
    const bool haveKey =
        store == SecretStore::secretService ? secretServiceAnswers() && secretServiceKey(key) : basicFileKey(key);
    if (!haveKey)
      return std::nullopt;
    return encrypt(store, key, plain);
  }

  OpenResult open(std::string_view sealed, std::string &plain) override
  {
    wipeString(plain);
    const auto store = secretbox::storeOf(sealed);
    if (!store || (*store != SecretStore::secretService && *store != SecretStore::basicFile))
      return OpenResult::damaged;
    Key key{};
    KeyWipe wipe(key);
    Lookup found = Lookup::unavailable;
    if (*store == SecretStore::secretService) {
      if (secretServiceAnswers()) {
        SecretServiceSession session;
        found = session.lookup(key);
      }
    } else {
      std::lock_guard lock(mutex_);
      found = readKeyFile(keyFolder_, ownedLevels_, key, notices_);
    }
    if (found == Lookup::unavailable)
      return OpenResult::storeUnavailable;
    if (found == Lookup::missing)
      return OpenResult::damaged;
    return decrypt(key, sealed, plain) ? OpenResult::ok : OpenResult::damaged;
  }

  std::vector<std::string> takeNotices() override
  {
    std::lock_guard lock(mutex_);
    return std::exchange(notices_, {});
  }

private:
  // The keyring's key, made and stored on first use. A store that fails (locked and the
  // unlock refused, no default collection) gives no key rather than a weaker store.
  static bool secretServiceKey(Key &key)
  {
    SecretServiceSession session;
    switch (session.lookup(key)) {
    case Lookup::found:
      return true;
    case Lookup::unavailable:
      return false;
    case Lookup::missing:
      break;
    }
    if (!newRandomKey(key) || !session.store(key))
      return false;
    // Read back what the keyring holds now: another first use may have stored its own.
    return session.lookup(key) == Lookup::found;
  }

  bool basicFileKey(Key &key)
  {
    std::lock_guard lock(mutex_);
    bool taken = true;
    switch (readKeyFile(keyFolder_, ownedLevels_, key, notices_, &taken)) {
    case Lookup::found:
      return true;
    case Lookup::unavailable:
      return false;
    case Lookup::missing:
      break;
    }
    // No key file, or one that no blob could ever have opened with: a fresh key takes
    // its place. Only a file seen unusable is replaced: where there was none, a valid
    // one that another first use put there meanwhile wins.
    if (!newRandomKey(key) || !writeKeyFile(keyFolder_, ownedLevels_, key, taken))
      return false;
    return readKeyFile(keyFolder_, ownedLevels_, key, notices_) == Lookup::found;
  }

  std::string keyFolder_;
  int ownedLevels_;
  std::mutex mutex_;
  std::vector<std::string> notices_;  // guarded by mutex_
};

}  // namespace

std::unique_ptr<UserSecretBox> makeUserSecretBox(const std::string &keyFolder, int ownedLevels)
{
  return std::make_unique<LinuxUserSecretBox>(keyFolder, ownedLevels);
}

}  // namespace inkory
