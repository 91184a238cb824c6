// Windows side: the private folder has an owner-only access list, so what lies in it is
// the user's. Each candidate is opened without following a reparse point, checked on
// its handle and removed through that handle.
#include "platform/leftover_files.h"

#include "platform/private_data_folder.h"
#include "platform/win/win_text.h"

#include <algorithm>
#include <functional>
#include <vector>

namespace inkory {
namespace {

bool matches(std::wstring_view name, std::wstring_view prefix, std::wstring_view suffix)
{
  return name.size() > prefix.size() + suffix.size() && name.starts_with(prefix) && name.ends_with(suffix);
}

// As the data folder's writes name their temporaries: ".inkory-", 16 lowercase hex
// digits, ".tmp".
bool isWriteTemporary(std::wstring_view name)
{
  constexpr std::wstring_view prefix = L".inkory-";
  constexpr std::wstring_view suffix = L".tmp";
  constexpr std::size_t digits = 16;
  return name.size() == prefix.size() + digits + suffix.size() && name.starts_with(prefix) && name.ends_with(suffix) &&
         std::all_of(name.begin() + prefix.size(), name.begin() + prefix.size() + digits,
                     [](wchar_t c) { return (c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f'); });
}

// Removes every plain file in folder that the search pattern finds and whose long name is
// taken (the pattern also matches short 8.3 names).
int removeTaken(const std::string &folder, std::wstring_view pattern,
                const std::function<bool(std::wstring_view)> &taken)
{
  std::wstring base = win::widen(folder);
  if (base.empty())
    return 0;
  if (base.back() != L'\\' && base.back() != L'/')
    base.push_back(L'\\');

  std::vector<std::wstring> names;
  WIN32_FIND_DATAW found{};
  const std::wstring search = base + std::wstring(pattern);
  HANDLE listing = FindFirstFileW(search.c_str(), &found);
  if (listing == INVALID_HANDLE_VALUE)
    return 0;
  do {
    if (taken(found.cFileName))
      names.emplace_back(found.cFileName);
  } while (FindNextFileW(listing, &found));
  FindClose(listing);

  int removed = 0;
  for (const std::wstring &name : names) {
    const std::wstring path = base + name;
    win::Handle file(CreateFileW(path.c_str(), DELETE | FILE_READ_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (file.get() == INVALID_HANDLE_VALUE || !file)
      continue;
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(file.get(), &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)))
      continue;
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = TRUE;
    if (SetFileInformationByHandle(file.get(), FileDispositionInfo, &disposition, sizeof disposition))
      ++removed;
  }
  return removed;
}

}  // namespace

int removeLeftoverFiles(const std::string &folder, std::string_view prefix, std::string_view suffix)
{
  const std::wstring widePrefix = win::widen(prefix);
  const std::wstring wideSuffix = win::widen(suffix);
  return removeTaken(folder, widePrefix + L"*" + wideSuffix,
                     [&](std::wstring_view name) { return matches(name, widePrefix, wideSuffix); });
}

int removeLeftoverWriteTemporaries(const std::string &dataFolder, int ownedLevels)
{
  const PrivateDataFolder folder(dataFolder, PrivateDataFolder::Open::existing, ownedLevels);
  return folder.usable() ? removeTaken(dataFolder, L".inkory-*.tmp", isWriteTemporary) : 0;
}

}  // namespace inkory
