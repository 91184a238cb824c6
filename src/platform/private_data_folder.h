#pragma once
// The per-user folder that keeps the sign-in (the state file and its key file), opened
// for one use, and the files in it. One object per use, owned by its caller; not shared
// between threads (each is made where the file work happens, on any thread).
//
// Linux: the folder's last ownedLevels folders are the program's own (Ostrel and Inkory in
// the program's data folder, kProgramDataLevels): each is reached through the descriptor
// of the folder above it, so that no name swapped in between is ever followed, and must
// be a real folder (not a symbolic link) of the effective user; one found open is
// narrowed to 0700, and one that others may still write to is refused. The folder above
// them (the data home) is only opened: it may be a link, as ~/.local/share often is, and
// another user who can rename things in it can at most take the folders away, never put
// their own in their place. Nothing above the program's own folders is ever changed. The
// files are then read, written and removed through the folder's own descriptor, never by
// their path.
// Windows: the folder as ensurePrivateFolder makes it; its files by path.

#include "platform/private_files.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace inkory {

// Ostrel and Inkory: the program's own folders at the end of its data folder.
inline constexpr int kProgramDataLevels = 2;

class PrivateDataFolder {
public:
  enum class Open {
    existing,  // a missing folder is reported as missing (nothing to read)
    create,    // missing folders are made, 0700
  };
  enum class Status { usable, missing, refused };

  // folder: an absolute path, with or without a trailing separator, with at least one
  // folder above its last ownedLevels ones.
  PrivateDataFolder(const std::string &folder, Open how, int ownedLevels = 1);
  ~PrivateDataFolder();
  PrivateDataFolder(const PrivateDataFolder &) = delete;
  PrivateDataFolder &operator=(const PrivateDataFolder &) = delete;

  Status status() const { return status_; }
  bool usable() const { return status_ == Status::usable; }
  // Why the folder is refused, for the user: the folder and what is wrong with it. Empty
  // unless refused.
  const std::string &problem() const { return problem_; }

  // As readWholeFile for the file name in the folder, which must also be the user's and
  // have one name only: whoever made a second name (a hard link) elsewhere could change
  // the file or read it through that name. Such a file that others may reach is narrowed
  // to 0600 first; anything else is left exactly as it is. missing while the folder is;
  // unusable when it is refused. notice, when given, is set to a line for the user when the
  // file was refused or narrowed, and emptied otherwise.
  FileRead read(const std::string &name, std::size_t maxBytes, std::string &bytes, std::string *notice = nullptr);

  // name's path in the folder, as the user knows it (for messages).
  std::string pathOf(const std::string &name) const;

  enum class Replace { yes, no };
  // Puts bytes in place as the file name: written to a new owner-only file in the folder,
  // flushed to disk, then given the name. With Replace::no an existing name is kept and
  // counts as done (two writers at once end with one file). False on any failure (name
  // unchanged, no temporary left) and for a name that is not a plain file name.
  bool write(const std::string &name, std::string_view bytes, Replace replace = Replace::yes);

  // Removes the file name; true when it was removed.
  bool remove(const std::string &name);

#ifndef _WIN32
  // The folder's descriptor; -1 unless usable.
  int descriptor() const
  {
    return fd_;
  }

  enum class Found {
    file,     // opened, and it passed read's rule
    missing,  // nothing there (or the folder is missing)
    refused,  // something that breaks read's rule: the notice says what
    failed,   // it could not be opened or asked now, or the folder is refused
  };
  // The file name opened for reading into fd (the caller closes it) when it passes read's
  // rule, narrowed as read narrows; fd is -1 otherwise. For callers that read the bytes
  // themselves (a key read straight into its own memory). notice as for read.
  Found openFile(const std::string &name, std::size_t maxBytes, int &fd, std::string *notice = nullptr);
#endif

private:
  Status status_ = Status::refused;
  std::string problem_;
#ifdef _WIN32
  std::string folder_;  // with a trailing separator
#else
  std::string path_;  // without a trailing separator
  int fd_ = -1;
#endif
};

}  // namespace inkory
