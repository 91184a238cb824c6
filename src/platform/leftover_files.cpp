// Linux side: the folder is opened once and everything after that goes through its
// descriptor, so that a name swapped for a link meanwhile never leads elsewhere.
#include "platform/leftover_files.h"

#include "platform/private_data_folder.h"
#include "platform/private_files_internal.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <vector>

namespace inkory {
namespace {

bool matches(std::string_view name, std::string_view prefix, std::string_view suffix)
{
  return name.size() > prefix.size() + suffix.size() && name.starts_with(prefix) && name.ends_with(suffix);
}

// Removes every regular file of the user in the folder dir whose name is taken. dir stays
// open; the listing gets a descriptor of its own.
int removeTaken(int dir, const std::function<bool(std::string_view)> &taken)
{
  const int listFd = ::dup(dir);
  DIR *listing = listFd < 0 ? nullptr : ::fdopendir(listFd);
  if (!listing) {
    if (listFd >= 0)
      ::close(listFd);
    return 0;
  }
  std::vector<std::string> names;
  while (const dirent *entry = ::readdir(listing))
    if (taken(entry->d_name))
      names.emplace_back(entry->d_name);
  ::closedir(listing);

  int removed = 0;
  for (const std::string &name : names) {
    struct stat file {};
    if (::fstatat(dir, name.c_str(), &file, AT_SYMLINK_NOFOLLOW) != 0)
      continue;
    if (!S_ISREG(file.st_mode) || file.st_uid != ::geteuid())
      continue;
    if (::unlinkat(dir, name.c_str(), 0) == 0)
      ++removed;
  }
  return removed;
}

}  // namespace

int removeLeftoverFiles(const std::string &folderIn, std::string_view prefix, std::string_view suffix)
{
  // O_NOFOLLOW does not hold for a path that ends in a separator: the system follows a
  // final link to reach the folder that the separator asks for.
  std::string folder = folderIn;
  while (folder.size() > 1 && folder.back() == '/')
    folder.pop_back();
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0)
    return 0;
  struct stat info {};
  int removed = 0;
  if (::fstat(fd, &info) == 0 && info.st_uid == ::geteuid() && (info.st_mode & 022) == 0)
    removed = removeTaken(fd, [&](std::string_view name) { return matches(name, prefix, suffix); });
  ::close(fd);
  return removed;
}

int removeLeftoverWriteTemporaries(const std::string &dataFolder, int ownedLevels)
{
  const PrivateDataFolder folder(dataFolder, PrivateDataFolder::Open::existing, ownedLevels);
  return folder.usable() ? removeTaken(folder.descriptor(), detail::isTempInName) : 0;
}

}  // namespace inkory
