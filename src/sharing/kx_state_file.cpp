/*
 * Reads, writes and removes the sealed sign-in state file. Each entry point splits the path into
 * folder and name and opens the folder as a PrivateDataFolder before touching the file. Reading
 * runs folder read, box open, JSON parse and the validity check; writing runs JSON, the size
 * limit, the folder check, sealing and the folder's write. Plain texts and the parsed tree's
 * strings are wiped before they are released, and lines from the folder, its reads and the box go
 * into the caller's notices when a list is given.
 */
#include "sharing/kx_state_file.h"

#include "identity/secure_memory.h"
#include "platform/private_data_folder.h"
#include "sharing/kx_records.h"

#include <nlohmann/json.hpp>

#include <utility>

namespace inkory {
namespace {

using nlohmann::json;

// Overwrites every string the parsed tree holds before it is released.
void wipeStrings(json &value)
{
  // Objects and arrays are walked down to their string leaves; numbers, booleans and null hold
  // nothing to wipe.
  if (value.is_string()) {
    secureWipe(value.get_ref<std::string &>());
  } else if (value.is_structured()) {
    for (auto &child : value)
      wipeStrings(child);
  }
}

// The folder and the file name of path.
std::pair<std::string, std::string> splitPath(const std::string &path)
{
#ifdef _WIN32
  // On Windows either separator ends the folder, elsewhere only '/'. The folder keeps its
  // separator: "/a/b.storage" gives "/a/" and "b.storage", and a bare name gives an empty folder.
  const auto slash = path.find_last_of("\\/");
#else
  const auto slash = path.find_last_of('/');
#endif
  if (slash == std::string::npos)
    return {std::string(), path};
  return {path.substr(0, slash + 1), path.substr(slash + 1)};
}

void tell(StateFileNotices *notices, const PrivateDataFolder &folder)
{
  // Only a refused folder makes a line; a usable folder says nothing here.
  if (notices && folder.status() == PrivateDataFolder::Status::refused)
    notices->push_back("the sign-in is neither read nor kept: " + folder.problem());
}

void tell(StateFileNotices *notices, const std::string &notice)
{
  if (notices && !notice.empty())
    notices->push_back(notice);
}

// The box's own lines, taken whether or not anybody listens, so that none is said later
// for another call.
void tell(StateFileNotices *notices, UserSecretBox &box)
{
  for (std::string &notice : box.takeNotices())
    tell(notices, notice);
}

}  // namespace

KXManagerInfoStorage::~KXManagerInfoStorage()
{
  secureWipe(privateKey);
}

std::string infoStorageToJSON(const KXManagerInfoStorage &info)
{
  std::string text;
  text.reserve(128 + info.privateKey.size() + info.hubUrl.size());
  text += "{\"Version\":";
  text += std::to_string(info.version);
  text += ",\"PrivateKey\":";
  std::string key = kxJsonString(info.privateKey);
  text += key;
  // The quoted copy of the key is wiped as soon as it is appended; the returned text is the
  // caller's to wipe.
  secureWipe(key);
  text += ",\"DeviceID\":";
  text += kxJsonString(info.deviceID);
  text += ",\"HubUrl\":";
  text += kxJsonString(info.hubUrl);
  text += "}";
  return text;
}

bool hubURLFitsInfoStorage(const std::string &hubUrl)
{
  // The widest record a sign-in makes: a 66-character key text and an 8-character device
  // identifier, so only the hub URL decides the outcome.
  KXManagerInfoStorage longest;
  longest.version = 8;
  longest.privateKey.assign(66, '0');  // "00" and 64 hex digits
  longest.deviceID.assign(8, '0');
  longest.hubUrl = hubUrl;
  return infoStorageToJSON(longest).size() <= kMaxStateTextBytes;
}

std::optional<KXManagerInfoStorage> parseInfoStorage(std::string_view text)
{
  // Exceptions are off: malformed text yields a discarded value, which is not an object and so
  // gives nothing.
  json tree = json::parse(text, nullptr, false);
  // The guard runs on every return below, after the strings have been copied into info.
  struct WipeTree {
    json &tree;
    ~WipeTree() { wipeStrings(tree); }
  } wipeTree{tree};
  if (!tree.is_object())
    return std::nullopt;
  KXManagerInfoStorage info;
  for (auto it = tree.begin(); it != tree.end(); ++it) {
    const std::string &name = it.key();
    json &value = it.value();
    if (name == "Version") {
      if (!value.is_number_integer())
        return std::nullopt;
      const auto v = value.get<std::int64_t>();
      // The JSON integer may be any 64-bit value; one outside the int32 range fails rather than
      // being truncated.
      if (v < INT32_MIN || v > INT32_MAX)
        return std::nullopt;
      info.version = std::int32_t(v);
    } else if (name == "PrivateKey" || name == "DeviceID" || name == "HubUrl") {
      if (!value.is_string())
        return std::nullopt;
      std::string &target = name == "PrivateKey" ? info.privateKey : name == "DeviceID" ? info.deviceID : info.hubUrl;
      target = value.get_ref<const std::string &>();
    } else {
      return std::nullopt;
    }
  }
  return info;
}

bool isInfoStorageValid(const KXManagerInfoStorage &info)
{
  return info.version >= 4 && info.version <= 8 && !info.privateKey.empty() && !info.deviceID.empty();
}

InfoLoad readInfoStorage(const std::string &path, UserSecretBox &box, KXManagerInfoStorage &info,
                         StateFileNotices *notices, int ownedLevels)
{
  const auto [folderPath, name] = splitPath(path);
  PrivateDataFolder folder(folderPath, PrivateDataFolder::Open::existing, ownedLevels);
  if (folder.status() == PrivateDataFolder::Status::refused) {
    tell(notices, folder);
    return InfoLoad::folderRefused;
  }
  std::string sealed;
  std::string notice;
  // The read is capped at kMaxStateFileBytes, so an oversized file comes back as unusable.
  const FileRead read = folder.read(name, kMaxStateFileBytes, sealed, &notice);
  tell(notices, notice);
  switch (read) {
  case FileRead::ok: {
    const InfoLoad load = openInfoStorage(sealed, box, info);
    // The box's lines are collected right after open, whatever the outcome.
    tell(notices, box);
    return load;
  }
  case FileRead::missing:
    return InfoLoad::missing;
  case FileRead::unusable:
    // An unusable file reaches the common invalid return below.
    break;
  }
  return InfoLoad::invalid;
}

InfoLoad openInfoStorage(std::string_view sealed, UserSecretBox &box, KXManagerInfoStorage &info)
{
  std::string plain;
  WipeOnExit<std::string> wipePlain(plain);
  switch (box.open(sealed, plain)) {
  case OpenResult::ok:
    break;
  case OpenResult::storeUnavailable:
    return InfoLoad::storeUnavailable;
  case OpenResult::damaged:
    return InfoLoad::invalid;
  }
  auto parsed = parseInfoStorage(plain);
  if (!parsed || !isInfoStorageValid(*parsed))
    return InfoLoad::invalid;
  info = std::move(*parsed);
  return InfoLoad::valid;
}

bool writeInfoStorage(const std::string &path, UserSecretBox &box, const KXManagerInfoStorage &info,
                      StateFileNotices *notices, int ownedLevels)
{
  std::string plain = infoStorageToJSON(info);
  WipeOnExit<std::string> wipePlain(plain);
  // The size limit comes before the folder, so an oversized record never opens the folder or
  // reaches the box.
  if (plain.size() > kMaxStateTextBytes)
    return false;
  // The folder first: a refused one gets nothing, and no key is made for it.
  const auto [folderPath, name] = splitPath(path);
  PrivateDataFolder folder(folderPath, PrivateDataFolder::Open::existing, ownedLevels);
  if (!folder.usable()) {
    tell(notices, folder);
    return false;
  }
  const auto sealed = box.seal(plain);
  tell(notices, box);
  // When sealing yields nothing, the write is not tried and the result is false.
  return sealed && folder.write(name, *sealed);
}

bool removeInfoStorage(const std::string &path, StateFileNotices *notices, int ownedLevels)
{
  const auto [folderPath, name] = splitPath(path);
  PrivateDataFolder folder(folderPath, PrivateDataFolder::Open::existing, ownedLevels);
  // The folder's line is given, and removal is still asked of the folder either way.
  tell(notices, folder);
  return folder.remove(name);
}

}  // namespace inkory
