// Linux side of the private files: POSIX calls only, so that a folder or file check can
// never be fooled by a name that is swapped between the check and the use (everything
// is checked on the open descriptor).
#include "platform/private_files.h"

#include "platform/private_files_internal.h"

#include <openssl/rand.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <stdexcept>
#include <system_error>

namespace inkory {
namespace {

// Names tried before createExclusiveFile gives up; each collision is a 2^-64 event
// unless someone plants files, so a few tries are plenty.
constexpr int kCreateTries = 16;

std::string withoutTrailingSlash(std::string folder)
{
  while (folder.size() > 1 && folder.back() == '/')
    folder.pop_back();
  return folder;
}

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

class Fd {
public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(const Fd &) = delete;
  Fd &operator=(const Fd &) = delete;
  int get() const { return fd_; }
  int release()
  {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset()
  {
    if (fd_ >= 0)
      ::close(fd_);
    fd_ = -1;
  }

private:
  int fd_;
};

// Creates folder and its missing parents; the parents get 0700 as well, since nothing
// else of ours lives in them.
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

}  // namespace

bool ensurePrivateFolder(const std::string &folderIn)
{
  if (folderIn.empty())
    return false;
  const std::string folder = withoutTrailingSlash(folderIn);
  if (!makeFolders(folder))
    return false;
  // O_NOFOLLOW refuses a symbolic link in the last place; the checks below then hold for
  // the very folder that was opened.
  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (dir.get() < 0)
    return false;
  struct stat st {};
  if (::fstat(dir.get(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
    return false;
  if ((st.st_mode & 07777) != 0700 && ::fchmod(dir.get(), 0700) != 0)
    return false;
  return true;
}

std::string privateTempFolder()
{
  // The runtime folder is per user and cleared at log-out; a stale or unusable one
  // (e.g. after su) falls back to the shared temporary folder with the uid in the name.
  const std::string runtime = tempFolderFromEnvironment("XDG_RUNTIME_DIR");
  if (!runtime.empty()) {
    const std::string folder = withTrailingSlash(runtime) + "ostrelinkory/";
    if (ensurePrivateFolder(folder))
      return folder;
  }
  std::string temp = tempFolderFromEnvironment("TMPDIR");
  if (temp.empty())
    temp = "/tmp";
  const std::string folder = withTrailingSlash(temp) + "ostrelinkory-" + std::to_string(::geteuid()) + "/";
  if (!ensurePrivateFolder(folder))
    throw std::runtime_error("no private temporary folder at " + folder);
  return folder;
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

bool readWholeFile(const std::string &path, std::string &bytes)
{
  bytes.clear();
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0)
    return false;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || S_ISDIR(st.st_mode))
    return false;
  if (S_ISREG(st.st_mode) && st.st_size > 0)
    bytes.reserve(std::size_t(st.st_size));
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      bytes.clear();
      return false;
    }
    if (n == 0)
      return true;
    bytes.append(buffer, std::size_t(n));
  }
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
