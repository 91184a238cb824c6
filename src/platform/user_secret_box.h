#pragma once
// Protection of small secrets at rest for the current user (the sign-in state file).
// seal() encrypts and names, inside the sealed bytes, the key store that holds the key;
// open() asks that same store again. Implementations are called from one thread at a
// time (the manager's prepare step or the sign-in worker), never concurrently.
//
// Linux: AES-256-GCM under a random 32-byte key kept in the Secret Service (libsecret);
// when the session bus has no Secret Service at all, the key lives in a 0600 file of its
// own in the per-user folder (the basic store desktop browsers fall back to). Windows:
// DPAPI with the user name as entropy.
//
// Linux details: the bus itself says whether a Secret Service is running or can be
// started; only when it is neither (or there is no bus) is the key file used. A keyring
// that is there is waited for, up to a minute, while it starts or shows its unlock
// prompt; one that does not answer, fails, or stays locked (the prompt dismissed or
// impossible) makes open() storeUnavailable and seal() give nothing, never a key file.
// Each call asks the bus named by the environment at that moment and keeps no
// connection. Calls block for as long as that takes: callers run them on a worker.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace inkory {

enum class SecretStore { secretService, basicFile, dpapi };

enum class OpenResult {
  ok,                // plain holds the secret
  damaged,           // the store answered, but these bytes do not open with its key
  storeUnavailable,  // the store that sealed these bytes cannot be asked now
};

class UserSecretBox {
public:
  virtual ~UserSecretBox() = default;
  // The sealed form of plain, or nothing when no store could keep a key.
  virtual std::optional<std::string> seal(std::string_view plain) = 0;
  // plain is filled only on ok. Never throws for bad input.
  virtual OpenResult open(std::string_view sealed, std::string &plain) = 0;
  // The store that a sealed blob names; nothing for bytes that are not a sealed blob.
  static std::optional<SecretStore> storeOf(std::string_view sealed);
  // What the calls since the last take found that the user should hear of (a key file
  // refused, or narrowed because others could read it), one line each, oldest first; the
  // caller that made the calls takes them and says them.
  virtual std::vector<std::string> takeNotices() { return {}; }
};

// The platform's box. keyFolder is the per-user folder that holds the basic store's key
// file when the session has no Secret Service; the key file is reached only through it
// as a PrivateDataFolder with ownedLevels (never made here), so a folder that breaks that
// rule gives no key: no seal, and open() storeUnavailable. A key file that breaks the
// rule of PrivateDataFolder::read is never used: open() finds no key (damaged), and seal()
// puts a new key file in its place (none where a folder has the name, and no seal).
std::unique_ptr<UserSecretBox> makeUserSecretBox(const std::string &keyFolder, int ownedLevels = 1);

}  // namespace inkory
