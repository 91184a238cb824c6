// Windows side: the private folder has an owner-only access list, so what lies in it is
// the user's. Each candidate is opened without following a reparse point, checked on
// its handle and removed through that handle.
#include "platform/leftover_files.h"

#include "platform/win/win_text.h"

#include <vector>

namespace inkory {
namespace {

bool matches(std::wstring_view name, std::wstring_view prefix, std::wstring_view suffix)
{
  return name.size() > prefix.size() + suffix.size() && name.starts_with(prefix) && name.ends_with(suffix);
}

}  // namespace

int removeLeftoverFiles(const std::string &folder, std::string_view prefix, std::string_view suffix)
{
  std::wstring base = win::widen(folder);
  if (base.empty())
    return 0;
  if (base.back() != L'\\' && base.back() != L'/')
    base.push_back(L'\\');
  const std::wstring widePrefix = win::widen(prefix);
  const std::wstring wideSuffix = win::widen(suffix);

  std::vector<std::wstring> names;
  WIN32_FIND_DATAW found{};
  const std::wstring pattern = base + widePrefix + L"*" + wideSuffix;
  HANDLE search = FindFirstFileW(pattern.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE)
    return 0;
  do {
    // The pattern also matches short 8.3 names: the long name decides.
    if (matches(found.cFileName, widePrefix, wideSuffix))
      names.emplace_back(found.cFileName);
  } while (FindNextFileW(search, &found));
  FindClose(search);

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

}  // namespace inkory
