#pragma once
// What the private files share with the data folder (private_data_folder.cpp), with the
// sweep of what cut writes left there (leftover_files.cpp) and with their tests: the exclusive-create loop with its source of random names made replaceable,
// so that tests can hand it names that already exist, and the small POSIX pieces both
// sides build on. Not for other callers.

#include "platform/private_files.h"

#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

#ifndef _WIN32
#include <unistd.h>
#endif

namespace inkory::detail {

// As createExclusiveFile, with randomText() giving the middle of each name tried. Gives
// up (nullptr) after a bounded number of names that could not be created.
std::FILE *createExclusiveFileNamed(const std::string &folder, std::string_view prefix, std::string_view suffix,
                                    std::string &path, const std::function<std::string()> &randomText);

#ifndef _WIN32
// An open descriptor, closed when it goes.
class Fd {
public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(const Fd &) = delete;
  Fd &operator=(const Fd &) = delete;
  Fd(Fd &&other) noexcept : fd_(other.release()) {}
  Fd &operator=(Fd &&other) noexcept
  {
    if (this != &other) {
      reset();
      fd_ = other.release();
    }
    return *this;
  }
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

// folder without the separators at its end ("/" stays "/").
std::string withoutTrailingSlash(std::string folder);
// Creates folder and its missing parents, each 0700 (nothing else of ours lives in them).
bool makeFolders(const std::string &folder);
// Writes all of bytes to fd.
bool writeAll(int fd, std::string_view bytes);
// Not empty, ".", "..", and without "/" or NUL: a name that stays inside its folder.
bool isPlainName(std::string_view name);
// A new owner-only (0600) file under a random hidden name in the folder dir, created
// exclusively through dir and never through a link; its name in name. An invalid Fd when
// none could be made.
Fd createTempIn(int dir, std::string &name);
// Whether name has the form createTempIn gives its files: ".", 16 lowercase hex digits,
// ".tmp" (what a write cut short leaves behind).
bool isTempInName(std::string_view name);
// readWholeFile's checks and reads on a descriptor opened for reading (a regular file of
// at most maxBytes, never more than maxBytes + 1 bytes read).
FileRead readOpenedFile(int fd, std::size_t maxBytes, std::string &bytes);
#endif

}  // namespace inkory::detail
