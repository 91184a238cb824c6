#pragma once
// The sign-in state kept between runs: the ".storage" file's JSON (version, app private
// key, device identifier, hub URL) and the rules that make a file valid. The file's bytes
// are this JSON sealed by the platform's UserSecretBox. Plain functions: any thread.

#include "platform/user_secret_box.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace inkory {

// The largest state file that is read: a few KiB, far above what a sign-in may store.
inline constexpr std::size_t kMaxStateFileBytes = 8192;
// The largest JSON text a sign-in may store: sealing adds a few dozen bytes (a few hundred
// with DPAPI), so a file the program wrote always stays under kMaxStateFileBytes.
inline constexpr std::size_t kMaxStateTextBytes = 4096;

struct KXManagerInfoStorage {
  std::string deviceID;
  std::string privateKey;
  std::int32_t version = 0;
  std::string hubUrl;

  // Wipes the key text when the record goes away.
  ~KXManagerInfoStorage();
};

// {"Version":n,"PrivateKey":"..","DeviceID":"..","HubUrl":".."} without blanks.
std::string infoStorageToJSON(const KXManagerInfoStorage &info);

// Whether a sign-in that delivered this hub URL can be stored: its JSON, with the longest
// key text and device identifier a sign-in makes, stays within kMaxStateTextBytes.
bool hubURLFitsInfoStorage(const std::string &hubUrl);

// The record of a JSON text, or nothing when the text is not one JSON object of those
// four keys (another key, or a value of another type, fails; a missing key stays empty
// or 0). Validity is checked apart.
std::optional<KXManagerInfoStorage> parseInfoStorage(std::string_view text);

// Version 4 to 8, a private key text and a device identifier present. The key text
// itself is checked only when it is used.
bool isInfoStorageValid(const KXManagerInfoStorage &info);

enum class InfoLoad {
  valid,             // info holds a record that passed the validity rules
  missing,           // no file
  invalid,           // the store answered, and the file does not open, parse or pass
  storeUnavailable,  // the store that sealed the file cannot be asked now: keep the file
  folderRefused,     // the folder breaks the data folder's rule (PrivateDataFolder): not read
};

// Opens, parses and validates the bytes of a state file. The plain text is wiped on every
// path.
InfoLoad openInfoStorage(std::string_view sealed, UserSecretBox &box, KXManagerInfoStorage &info);

// What the state file's functions found that the user should hear of, one line each: a
// folder that breaks the data folder's rule, a state or key file refused or narrowed.
using StateFileNotices = std::vector<std::string>;

// Reads, opens, parses and validates the file at path, reached through its folder as a
// PrivateDataFolder with ownedLevels (which narrows a file others may read to
// owner-only). Anything at path that is not a regular file of the user's with one name and
// at most kMaxStateFileBytes (a FIFO, a device, a link, a second name of a file elsewhere, a
// huge file) is invalid, left as it is, and reading it never blocks. A folder that breaks
// the rule is folderRefused. Lines for the user (the refusals, a narrowing, and the box's
// own) are added to notices. The plain text is wiped on every path.
InfoLoad readInfoStorage(const std::string &path, UserSecretBox &box, KXManagerInfoStorage &info,
                         StateFileNotices *notices = nullptr, int ownedLevels = 1);

// Seals the JSON of info and writes it atomically with owner-only access through its
// folder as a PrivateDataFolder (made at start, not here); false when nothing could be
// written, also when the JSON is longer than kMaxStateTextBytes, and when the folder
// breaks the rule (nothing is then sealed). Lines for the user are added to notices. The
// plain text is wiped on every path.
bool writeInfoStorage(const std::string &path, UserSecretBox &box, const KXManagerInfoStorage &info,
                      StateFileNotices *notices = nullptr, int ownedLevels = 1);

// Removes the file at path through its folder; false when nothing was removed. A folder
// that breaks the rule is said in notices.
bool removeInfoStorage(const std::string &path, StateFileNotices *notices = nullptr, int ownedLevels = 1);

}  // namespace inkory
