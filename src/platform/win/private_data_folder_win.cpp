// Windows side of the data folder: the folder carries the owner-only access list of
// ensurePrivateFolder, so nobody else can swap names in it; its files go by path.
// Plain Win32, no Qt.
#include "platform/private_data_folder.h"

#include "platform/win/win_text.h"  // windows.h, lean

namespace inkory {
namespace {

using win::widen;

// Rejects empty, "." and "..", and any name with a backslash, slash, colon or NUL (the four-byte
// view keeps the NUL), so folder_ + name stays one entry in this folder.
bool isPlainName(std::string_view name)
{
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("\\/:\0", 4)) == std::string_view::npos;
}

}  // namespace

// The ownedLevels argument is unused here, and with Open::existing a folder that is not there
// becomes Status::missing without being made.
PrivateDataFolder::PrivateDataFolder(const std::string &folder, Open how, int)
{
  folder_ = folder;
  if (folder_.empty()) {
    problem_ = "no data folder";
    return;
  }
  if (folder_.back() != '\\' && folder_.back() != '/')
    folder_.push_back('\\');
  // Only not-found errors mean missing; any other failure, such as access denied, falls through to
  // ensurePrivateFolder, which decides usable or not.
  if (how == Open::existing && GetFileAttributesW(widen(folder_).c_str()) == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
      status_ = Status::missing;
      return;
    }
  }
  if (ensurePrivateFolder(folder_))
    status_ = Status::usable;
  else
    problem_ = folder_ + " is not a folder of yours that can be made owner-only";
}

PrivateDataFolder::~PrivateDataFolder() = default;

FileRead PrivateDataFolder::read(const std::string &name, std::size_t maxBytes, std::string &bytes, std::string *notice)
{
  bytes.clear();
  if (notice)
    notice->clear();
  // A missing folder reads as a missing file, while an unusable folder or a bad name reads as
  // unusable.
  if (status_ == Status::missing)
    return FileRead::missing;
  if (!usable() || !isPlainName(name))
    return FileRead::unusable;
  return readWholeFile(folder_ + name, maxBytes, bytes);
}

std::string PrivateDataFolder::pathOf(const std::string &name) const
{
  return folder_ + name;
}

bool PrivateDataFolder::write(const std::string &name, std::string_view bytes, Replace replace)
{
  if (!usable() || !isPlainName(name))
    return false;
  // With Replace::no, any existing entry under the name, even a folder, counts as success and
  // nothing is written.
  if (replace == Replace::no && GetFileAttributesW(widen(folder_ + name).c_str()) != INVALID_FILE_ATTRIBUTES)
    return true;
  return writeFileAtomically(folder_ + name, bytes);
}

bool PrivateDataFolder::remove(const std::string &name)
{
  return usable() && isPlainName(name) && DeleteFileW(widen(folder_ + name).c_str());
}

}  // namespace inkory
