// Linux side of the private files: POSIX calls only, so that a folder or file check can
// never be fooled by a name that is swapped between the check and the use (everything
// is checked on the open descriptor).
#include "platform/private_files.h"

#include "platform/private_files_internal.h"

#include <openssl/rand.h>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace inkory {
namespace {

using detail::isPlainName;
using detail::makeFolders;
using detail::withoutTrailingSlash;
using detail::writeAll;

std::string randomHex(std::size_t bytes)
{
  unsigned char raw[32];
  if (bytes > sizeof raw || RAND_bytes(raw, int(bytes)) != 1)
    throw std::runtime_error("no random bytes");
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (std::size_t i = 0; i < bytes; ++i) {
    text.push_back(digits[raw[i] >> 4]);
    text.push_back(digits[raw[i] & 15]);
  }
  return text;
}

// Names tried before createExclusiveFile gives up; each collision is a 2^-64 event
// unless someone plants files, so a few tries are plenty.
constexpr int kCreateTries = 16;

std::string withTrailingSlash(std::string folder)
{
  if (folder.empty() || folder.back() != '/')
    folder.push_back('/');
  return folder;
}

std::string parentOf(const std::string &path)
{
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos)
    return ".";
  if (slash == 0)
    return "/";
  return path.substr(0, slash);
}

using detail::Fd;

// A rename only lasts once the folder's entry is on disk too.
void syncFolder(const std::string &folder)
{
  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0)
    ::fsync(dir.get());
}

std::string tempFolderFromEnvironment(const char *name)
{
  const char *value = std::getenv(name);
  if (!value || value[0] != '/')
    return {};
  return value;
}

// dir, kept when it is a real folder of the effective user, its mode then narrowed to 0700.
Fd ownFolderOnly(Fd dir)
{
  if (dir.get() < 0)
    return Fd();
  struct stat st {};
  if (::fstat(dir.get(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
    return Fd();
  if ((st.st_mode & 07777) != 0700 && ::fchmod(dir.get(), 0700) != 0)
    return Fd();
  return dir;
}

// The folder at path opened, when it is a real folder of the effective user (see
// ownFolderOnly). Only the last component is refused as a link: the callers reach path
// through folders that only the user can change.
Fd openOwnFolder(const std::string &path)
{
  return ownFolderOnly(Fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)));
}

// As openOwnFolder for name inside parent, created 0700 when missing; everything goes
// through parent's descriptor.
Fd openOwnChild(int parent, const char *name)
{
  if (::mkdirat(parent, name, 0700) != 0 && errno != EEXIST)
    return Fd();
  return ownFolderOnly(Fd(::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)));
}

Fd openPrivateFolder(const std::string &folderIn)
{
  if (folderIn.empty())
    return Fd();
  const std::string folder = withoutTrailingSlash(folderIn);
  if (!makeFolders(folder))
    return Fd();
  return openOwnFolder(folder);
}

// A base for the cache fallback: the user's own folder that nobody else may write into
// (a link is fine here: ~/.cache often is one). Created when missing.
bool usableCacheBase(const std::string &base)
{
  if (base.empty() || base[0] != '/' || !makeFolders(withoutTrailingSlash(base)))
    return false;
  Fd dir(::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  struct stat st {};
  return dir.get() >= 0 && ::fstat(dir.get(), &st) == 0 && st.st_uid == ::geteuid() && (st.st_mode & 022) == 0;
}

std::string homeFromPasswordDatabase()
{
  std::vector<char> buffer(16384);
  struct passwd entry {};
  struct passwd *found = nullptr;
  if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found || !found->pw_dir)
    return {};
  return found->pw_dir;
}

}  // namespace

std::string privateRuntimeFolder()
{
  const std::string runtime = tempFolderFromEnvironment("XDG_RUNTIME_DIR");
  if (runtime.empty())
    return {};
  const std::string folder = withoutTrailingSlash(runtime);
  // Checked on the descriptor of the folder itself, never a link's target.
  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st {};
  if (dir.get() < 0 || ::fstat(dir.get(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
      (st.st_mode & 077) != 0)
    return {};
  return withTrailingSlash(folder);
}

std::string privateCacheFolder()
{
  std::vector<std::string> bases;
  if (const std::string cache = tempFolderFromEnvironment("XDG_CACHE_HOME"); !cache.empty())
    bases.push_back(cache);
  std::string home = tempFolderFromEnvironment("HOME");
  if (home.empty())
    home = homeFromPasswordDatabase();
  if (!home.empty() && home[0] == '/')
    bases.push_back(withTrailingSlash(home) + ".cache");
  for (const std::string &base : bases) {
    if (!usableCacheBase(base))
      continue;
    Fd root(::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (root.get() < 0)
      continue;
    Fd vendor = openOwnChild(root.get(), "Ostrel");
    if (vendor.get() < 0)
      continue;
    Fd app = openOwnChild(vendor.get(), "Inkory");
    if (app.get() >= 0)
      return withTrailingSlash(withoutTrailingSlash(base)) + "Ostrel/Inkory/";
  }
  throw std::runtime_error("no private folder under the user's home (looked in $XDG_CACHE_HOME and ~/.cache)");
}

bool ensurePrivateFolder(const std::string &folder)
{
  return openPrivateFolder(folder).get() >= 0;
}

std::string privateTempFolder()
{
  // The runtime folder is per user and cleared at log-out; without a trustworthy one the
  // folder goes under the user's home, where nobody else can take or swap its name.
  const std::string runtime = privateRuntimeFolder();
  if (!runtime.empty()) {
    const std::string folder = runtime + "ostrelinkory/";
    if (ensurePrivateFolder(folder))
      return folder;
  }
  return privateCacheFolder();
}

namespace detail {

std::FILE *createExclusiveFileNamed(const std::string &folder, std::string_view prefix, std::string_view suffix,
                                    std::string &path, const std::function<std::string()> &randomText)
{
  path.clear();
  // Prefix and suffix name a file inside folder, never another place.
  for (const std::string_view part : {prefix, suffix})
    if (part.find('/') != std::string_view::npos || part.find('\0') != std::string_view::npos)
      return nullptr;
  if (folder.empty())
    return nullptr;
  const std::string base = withTrailingSlash(folder);
  for (int attempt = 0; attempt < kCreateTries; ++attempt) {
    std::string candidate = base;
    candidate.append(prefix);
    candidate += randomText();
    candidate.append(suffix);
    // O_EXCL with O_CREAT also fails on a dangling symbolic link, so an existing name of
    // any kind is never opened.
    const int fd = ::open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST || errno == EINTR)
        continue;
      return nullptr;
    }
    Fd owned(fd);
    // The umask may have taken bits away; never more than owner read and write.
    if (::fchmod(fd, 0600) != 0) {
      ::unlink(candidate.c_str());
      return nullptr;
    }
    std::FILE *file = ::fdopen(fd, "w+b");
    if (!file) {
      ::unlink(candidate.c_str());
      return nullptr;
    }
    owned.release();
    path = std::move(candidate);
    return file;
  }
  return nullptr;
}

std::string withoutTrailingSlash(std::string folder)
{
  while (folder.size() > 1 && folder.back() == '/')
    folder.pop_back();
  return folder;
}

bool makeFolders(const std::string &folder)
{
  if (::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST)
    return true;
  if (errno != ENOENT)
    return false;
  const std::string parent = parentOf(folder);
  if (parent == folder || !makeFolders(parent))
    return false;
  return ::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST;
}

bool writeAll(int fd, std::string_view bytes)
{
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR)
        continue;
      return false;
    }
    bytes.remove_prefix(std::size_t(n));
  }
  return true;
}

bool isPlainName(std::string_view name)
{
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

// createTempIn's names: "." + kTempNameBytes random bytes in lowercase hex + ".tmp".
constexpr std::size_t kTempNameBytes = 8;

Fd createTempIn(int dir, std::string &name)
{
  for (int attempt = 0; attempt < kCreateTries; ++attempt) {
    try {
      name = "." + randomHex(kTempNameBytes) + ".tmp";
    } catch (const std::exception &) {
      return Fd();
    }
    Fd file(::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (file.get() < 0) {
      if (errno != EEXIST && errno != EINTR)
        return Fd();
      continue;
    }
    // The umask may have taken bits away, never added them; fchmod makes sure of 0600.
    if (::fchmod(file.get(), 0600) != 0) {
      ::unlinkat(dir, name.c_str(), 0);
      return Fd();
    }
    return file;
  }
  return Fd();
}

bool isTempInName(std::string_view name)
{
  constexpr std::string_view suffix = ".tmp";
  constexpr std::size_t digits = 2 * kTempNameBytes;
  return name.size() == 1 + digits + suffix.size() && name.front() == '.' && name.ends_with(suffix) &&
         std::all_of(name.begin() + 1, name.begin() + 1 + digits,
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

FileRead readOpenedFile(int fd, std::size_t maxBytes, std::string &bytes)
{
  bytes.clear();
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0 || std::uint64_t(st.st_size) > maxBytes)
    return FileRead::unusable;
  bytes.reserve(std::size_t(st.st_size));
  // The file may grow while it is read: never more than one byte past the cap.
  char buffer[16384];
  for (;;) {
    const std::size_t want = std::min(sizeof buffer, maxBytes + 1 - bytes.size());
    const ssize_t n = ::read(fd, buffer, want);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      bytes.clear();
      return FileRead::unusable;
    }
    if (n == 0)
      return FileRead::ok;
    bytes.append(buffer, std::size_t(n));
    if (bytes.size() > maxBytes) {
      bytes.clear();
      return FileRead::unusable;
    }
  }
}

}  // namespace detail

std::FILE *createExclusiveFile(const std::string &folder, std::string_view prefix, std::string_view suffix,
                               std::string &path)
{
  try {
    return detail::createExclusiveFileNamed(folder, prefix, suffix, path, [] { return randomHex(8); });
  } catch (const std::exception &) {
    path.clear();
    return nullptr;
  }
}

bool writeFileAtomically(const std::string &path, std::string_view bytes)
{
  if (path.empty() || path.back() == '/')
    return false;
  const std::string folder = parentOf(path);
  std::string tempPath;
  std::FILE *file = createExclusiveFile(folder, ".inkory-", ".tmp", tempPath);
  if (!file)
    return false;
  const int fd = ::fileno(file);
  const bool written = writeAll(fd, bytes) && ::fsync(fd) == 0;
  const bool closed = std::fclose(file) == 0;
  if (!written || !closed || ::rename(tempPath.c_str(), path.c_str()) != 0) {
    ::unlink(tempPath.c_str());
    return false;
  }
  syncFolder(folder);
  return true;
}

FileRead readWholeFile(const std::string &path, std::size_t maxBytes, std::string &bytes)
{
  bytes.clear();
  // O_NONBLOCK: opening a FIFO never waits for a writer; O_NOFOLLOW: a link is refused.
  Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0)
    return errno == ENOENT || errno == ENOTDIR ? FileRead::missing : FileRead::unusable;
  return detail::readOpenedFile(fd.get(), maxBytes, bytes);
}

std::optional<FileIdentity> writePrivateFile(const std::string &folder, const std::string &name, std::string_view bytes)
{
  if (!isPlainName(name))
    return std::nullopt;
  // Every step below goes through this descriptor: renaming or swapping the folder's
  // name meanwhile cannot send the bytes anywhere else.
  const Fd dir = openPrivateFolder(folder);
  if (dir.get() < 0)
    return std::nullopt;
  std::string temp;
  Fd file = detail::createTempIn(dir.get(), temp);
  if (file.get() < 0)
    return std::nullopt;
  struct stat st {};
  const bool written = writeAll(file.get(), bytes) && ::fstat(file.get(), &st) == 0;
  file.reset();
  if (!written || ::renameat(dir.get(), temp.c_str(), dir.get(), name.c_str()) != 0) {
    ::unlinkat(dir.get(), temp.c_str(), 0);
    return std::nullopt;
  }
  return FileIdentity{std::uint64_t(st.st_dev), std::uint64_t(st.st_ino)};
}

std::FILE *openRegularFile(const std::string &path, const std::optional<FileIdentity> &expected)
{
  Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0)
    return nullptr;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
      (expected &&
       (st.st_uid != ::geteuid() || FileIdentity{std::uint64_t(st.st_dev), std::uint64_t(st.st_ino)} != *expected))) {
    errno = EINVAL;
    return nullptr;
  }
  // Reads of a regular file never wait anyway; the flag only mattered for the open.
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
    return nullptr;
  std::FILE *file = ::fdopen(fd.get(), "rb");
  if (file)
    fd.release();
  return file;
}

std::string executableFolder()
{
  std::string target(PATH_MAX, '\0');
  const ssize_t n = ::readlink("/proc/self/exe", target.data(), target.size());
  if (n <= 0 || std::size_t(n) >= target.size())
    throw std::system_error(errno, std::generic_category(), "cannot read /proc/self/exe");
  target.resize(std::size_t(n));
  return withTrailingSlash(parentOf(target));
}

}  // namespace inkory
