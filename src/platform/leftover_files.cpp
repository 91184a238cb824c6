// Linux side: the folder is opened once and everything after that goes through its
// descriptor, so that a name swapped for a link meanwhile never leads elsewhere.
#include "platform/leftover_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace inkory {
namespace {

bool matches(std::string_view name, std::string_view prefix, std::string_view suffix)
{
  return name.size() > prefix.size() + suffix.size() && name.starts_with(prefix) && name.ends_with(suffix);
}

}  // namespace

int removeLeftoverFiles(const std::string &folder, std::string_view prefix, std::string_view suffix)
{
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0)
    return 0;
  struct stat info {};
  if (::fstat(fd, &info) != 0 || info.st_uid != ::geteuid() || (info.st_mode & 022) != 0) {
    ::close(fd);
    return 0;
  }
  // The listing gets a descriptor of its own; fd stays for the checks and removals.
  const int listFd = ::dup(fd);
  DIR *dir = listFd < 0 ? nullptr : ::fdopendir(listFd);
  if (!dir) {
    if (listFd >= 0)
      ::close(listFd);
    ::close(fd);
    return 0;
  }
  std::vector<std::string> names;
  while (const dirent *entry = ::readdir(dir))
    if (matches(entry->d_name, prefix, suffix))
      names.emplace_back(entry->d_name);
  ::closedir(dir);

  int removed = 0;
  for (const std::string &name : names) {
    struct stat file {};
    if (::fstatat(fd, name.c_str(), &file, AT_SYMLINK_NOFOLLOW) != 0)
      continue;
    if (!S_ISREG(file.st_mode) || file.st_uid != ::geteuid())
      continue;
    if (::unlinkat(fd, name.c_str(), 0) == 0)
      ++removed;
  }
  ::close(fd);
  return removed;
}

}  // namespace inkory
