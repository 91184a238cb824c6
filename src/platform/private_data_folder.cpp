// Linux side of the data folder: a walk from the data home down through descriptors, the
// ownership rule checked on each folder's own descriptor, and every file reached through
// the last one.
#include "platform/private_data_folder.h"

#include "platform/private_files_internal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace inkory {
namespace {

using detail::Fd;
using detail::isPlainName;
using detail::withoutTrailingSlash;

// One step of the walk: name inside parent, reached through parent's descriptor.
struct Step {
  Fd fd;
  PrivateDataFolder::Status status = PrivateDataFolder::Status::refused;
  std::string problem;
};

Step refused(const std::string &path, const std::string &why)
{
  Step step;
  step.problem = path + " " + why;
  return step;
}

// name inside parent as a folder of the effective user that nobody else may write to,
// narrowed to 0700 when found open; made 0700 when missing and asked to.
Step openOwnFolder(int parent, const std::string &name, const std::string &path, bool create)
{
  if (create && ::mkdirat(parent, name.c_str(), 0700) != 0 && errno != EEXIST) {
    const int error = errno;
    return refused(path, std::string("cannot be made: ") + std::strerror(error));
  }
  Fd fd(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) {
    const int error = errno;
    if (error == ENOENT) {
      Step step;
      step.status = PrivateDataFolder::Status::missing;
      return step;
    }
    if (error == ELOOP || error == ENOTDIR) {
      struct stat st {};
      const bool link = ::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
      return refused(path, link ? "is a symbolic link, not a folder" : "is not a folder");
    }
    return refused(path, std::string("cannot be opened: ") + std::strerror(error));
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISDIR(st.st_mode))
    return refused(path, "is not a folder");
  if (st.st_uid != ::geteuid())
    return refused(path, "belongs to another user (uid " + std::to_string(st.st_uid) + ")");
  // A folder meant to be shared, such as /tmp of a program run as root, is never narrowed.
  if (st.st_mode & S_ISVTX)
    return refused(path, "is a shared folder (its sticky bit is set)");
  if ((st.st_mode & 07777) != 0700 && ::fchmod(fd.get(), 0700) != 0 && (st.st_mode & 022) != 0)
    return refused(path, "is open to other users and cannot be narrowed to owner-only");
  Step step;
  step.fd = std::move(fd);
  step.status = PrivateDataFolder::Status::usable;
  return step;
}

// Gives the file temp the name name unless that exists (the file there then stays, and
// that counts as done); temp's own name is gone either way. The file never shows under
// two names, which a reader would refuse, except where the file system has no exclusive
// rename: a link, which never replaces a name either, then stands in for it.
bool nameUnlessTaken(int dir, const std::string &temp, const std::string &name)
{
  if (::renameat2(dir, temp.c_str(), dir, name.c_str(), RENAME_NOREPLACE) == 0)
    return true;
  const int error = errno;
  bool ok = error == EEXIST;
  if (error == EINVAL || error == ENOSYS)
    ok = ::linkat(dir, temp.c_str(), dir, name.c_str(), 0) == 0 || errno == EEXIST;
  ::unlinkat(dir, temp.c_str(), 0);
  return ok;
}

}  // namespace

PrivateDataFolder::PrivateDataFolder(const std::string &folderIn, Open how, int ownedLevels)
{
  const bool create = how == Open::create;
  const std::string folder = withoutTrailingSlash(folderIn);
  path_ = folder;
  // The data home, then the program's own folders below it.
  std::vector<std::string> own;
  std::string home = folder;
  for (int level = 0; level < ownedLevels && home.size() > 1; ++level) {
    const auto slash = home.find_last_of('/');
    if (slash == std::string::npos)
      break;
    own.insert(own.begin(), home.substr(slash + 1));
    home = slash == 0 ? "/" : home.substr(0, slash);
  }
  if (folder.empty() || folder[0] != '/' || ownedLevels < 1 || int(own.size()) != ownedLevels ||
      std::find(own.begin(), own.end(), std::string()) != own.end() || !isPlainName(own.back())) {
    problem_ = "\"" + folderIn + "\" is not an absolute path with a folder above the data folder";
    return;
  }
  if (create && !detail::makeFolders(home)) {
    const int error = errno;
    problem_ = home + " cannot be made: " + std::strerror(error);
    return;
  }
  // The data home may be a link; everything below it is reached through descriptors.
  Fd parent(::open(home.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (parent.get() < 0) {
    const int error = errno;
    if (error == ENOENT && !create) {
      status_ = Status::missing;
      return;
    }
    problem_ = home + " cannot be opened: " + std::strerror(error);
    return;
  }
  std::string path = home == "/" ? std::string() : home;
  for (const std::string &name : own) {
    path += "/" + name;
    Step step = openOwnFolder(parent.get(), name, path, create);
    if (step.status != Status::usable) {
      status_ = step.status;
      problem_ = step.problem;
      return;
    }
    parent = std::move(step.fd);
  }
  status_ = Status::usable;
  fd_ = parent.release();
}

PrivateDataFolder::~PrivateDataFolder()
{
  if (fd_ >= 0)
    ::close(fd_);
}

std::string PrivateDataFolder::pathOf(const std::string &name) const
{
  return (path_ == "/" ? std::string() : path_) + "/" + name;
}

PrivateDataFolder::Found PrivateDataFolder::openFile(const std::string &name, std::size_t maxBytes, int &fd,
                                                     std::string *notice)
{
  fd = -1;
  if (notice)
    notice->clear();
  if (status_ == Status::missing)
    return Found::missing;
  if (!usable() || !isPlainName(name))
    return Found::failed;
  const auto refuse = [&](const std::string &why) {
    if (notice)
      *notice = pathOf(name) + " is not used: " + why;
    return Found::refused;
  };
  // O_NONBLOCK: opening a FIFO never waits for a writer; O_NOFOLLOW: a link is refused.
  Fd file(::openat(fd_, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (file.get() < 0) {
    if (errno == ENOENT)
      return Found::missing;
    return errno == ELOOP ? refuse("it is a symbolic link") : Found::failed;
  }
  // Every check before the narrowing: a mode change reaches every name of the file.
  struct stat st {};
  if (::fstat(file.get(), &st) != 0)
    return Found::failed;
  if (S_ISDIR(st.st_mode))
    return refuse("it is a folder");
  if (!S_ISREG(st.st_mode))
    return refuse("it is not a regular file");
  if (st.st_uid != ::geteuid())
    return refuse("it belongs to another user (uid " + std::to_string(st.st_uid) + ")");
  if (st.st_nlink != 1)
    return refuse("it has " + std::to_string(st.st_nlink) +
                  " names (hard links), and whoever made another one can change it through that");
  if (st.st_size < 0 || std::uint64_t(st.st_size) > maxBytes)
    return refuse("it is larger than " + std::to_string(maxBytes) + " bytes");
  if ((st.st_mode & 077) != 0) {
    const bool narrowed = ::fchmod(file.get(), 0600) == 0;
    if (notice) {
      char mode[8];
      std::snprintf(mode, sizeof mode, "%04o", unsigned(st.st_mode & 07777));
      *notice = pathOf(name) + " was open to other users (mode " + mode + ")" +
                (narrowed ? " and is now owner-only" : " and could not be made owner-only");
    }
  }
  fd = file.release();
  return Found::file;
}

FileRead PrivateDataFolder::read(const std::string &name, std::size_t maxBytes, std::string &bytes, std::string *notice)
{
  bytes.clear();
  int opened = -1;
  switch (openFile(name, maxBytes, opened, notice)) {
  case Found::file:
    break;
  case Found::missing:
    return FileRead::missing;
  case Found::refused:
  case Found::failed:
    return FileRead::unusable;
  }
  const Fd file(opened);
  return detail::readOpenedFile(file.get(), maxBytes, bytes);
}

bool PrivateDataFolder::write(const std::string &name, std::string_view bytes, Replace replace)
{
  if (!usable() || !isPlainName(name))
    return false;
  std::string temp;
  Fd file = detail::createTempIn(fd_, temp);
  if (file.get() < 0)
    return false;
  const bool written = detail::writeAll(file.get(), bytes) && ::fsync(file.get()) == 0;
  const bool closed = ::close(file.release()) == 0;
  bool ok = written && closed;
  if (ok && replace == Replace::yes) {
    ok = ::renameat(fd_, temp.c_str(), fd_, name.c_str()) == 0;
    if (!ok)
      ::unlinkat(fd_, temp.c_str(), 0);
  } else if (ok) {
    ok = nameUnlessTaken(fd_, temp, name);
  } else {
    ::unlinkat(fd_, temp.c_str(), 0);
  }
  // The new name only lasts once the folder's entry is on disk too.
  if (ok)
    ::fsync(fd_);
  return ok;
}

bool PrivateDataFolder::remove(const std::string &name)
{
  return usable() && isPlainName(name) && ::unlinkat(fd_, name.c_str(), 0) == 0;
}

}  // namespace inkory
