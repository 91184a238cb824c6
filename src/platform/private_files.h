#pragma once
// Files that hold user data outside the user's own documents: the private per-user
// folders, files created there exclusively with owner-only access, whole-file writes that
// never leave a half-written file behind, bounded reads of small files, and opening a file
// again only when it is the very file that was written. Plain functions; thread-safe.
//
// One rule for every private folder (the copies to share, the engine's temporary files,
// the single-instance socket): a runtime folder counts only when it is a real folder of the
// effective user closed to everybody else; otherwise the folder lives under the user's own
// home, never under a predictable name in a folder that others can write to.

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

namespace inkory {

// A per-user folder for temporary files, created when missing, with a trailing
// separator. Linux: $XDG_RUNTIME_DIR/ostrelinkory/ when privateRuntimeFolder() gives a
// folder, else privateCacheFolder(); mode 0700, owned by the user, not a symbolic link.
// Windows: %LOCALAPPDATA%\Ostrel\Inkory\Temp\ with an owner-only access list.
// Throws std::runtime_error when no such folder can be had.
std::string privateTempFolder();

#ifndef _WIN32
// $XDG_RUNTIME_DIR with a trailing separator when it is an absolute path to a real folder
// (not a symbolic link) owned by the effective user with no group or other permission
// bits; empty otherwise. A program started after su keeps the other user's variable: that
// folder is never used.
std::string privateRuntimeFolder();

// The fallback under the user's own home: <cache>/Ostrel/Inkory/ with a trailing
// separator, where <cache> is the first of $XDG_CACHE_HOME and <home>/.cache ($HOME, or
// the password database's entry when that is unset) that is an absolute folder owned by
// the effective user and not writable by group or others (created 0700 when missing). Ostrel and Inkory are made and
// checked through their parents' descriptors, mode 0700. Throws std::runtime_error when
// none of them will do.
std::string privateCacheFolder();
#endif

// Makes sure folder exists with owner-only access (0700 on Linux; missing parents are
// created the same way). False when it cannot be created or is not a folder owned by
// the user (a symbolic link in its place is refused, never followed).
bool ensurePrivateFolder(const std::string &folder);

// Creates a new file in folder named prefix + random text + suffix, exclusively (never
// an existing file or link) with owner-only access (0600), opened for reading and
// writing in binary mode. Returns nullptr (path empty) on failure, also when prefix or
// suffix holds a separator.
std::FILE *createExclusiveFile(const std::string &folder, std::string_view prefix, std::string_view suffix,
                               std::string &path);

// Replaces path's content with bytes: written to a new owner-only file beside it,
// flushed to disk, then renamed over path. False on any failure (path then unchanged,
// no temporary file left).
bool writeFileAtomically(const std::string &path, std::string_view bytes);

enum class FileRead {
  ok,        // bytes holds the whole content
  missing,   // nothing at path
  unusable,  // something is there, but not a regular file of at most maxBytes that reads
};

// The whole content of path when it is a regular file of at most maxBytes. A symbolic
// link, a FIFO, a device or a folder is never opened for reading (the open never waits
// for a writer), and no more than maxBytes + 1 bytes are ever read.
FileRead readWholeFile(const std::string &path, std::size_t maxBytes, std::string &bytes);

// Which file a name stood for when it was written, so that a file put in its place later
// is told apart: device and inode on Linux, volume serial and file index on Windows.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  friend bool operator==(const FileIdentity &, const FileIdentity &) = default;
};

// Writes bytes as folder/name, replacing a file of that name: folder is made private as
// ensurePrivateFolder does, the bytes go to a new owner-only file created exclusively
// under a temporary name (on Linux through the folder's own descriptor, so a folder
// swapped meanwhile is never written into), which then takes the name. The identity of
// the written file; nothing on failure (no temporary left). name must be a plain file
// name: not empty, ".", "..", and without separators.
std::optional<FileIdentity> writePrivateFile(const std::string &folder, const std::string &name,
                                             std::string_view bytes);

// Opens path for reading in binary mode when it is a regular file (a FIFO or device is
// never waited for); with expected, only when it is that very file and belongs to the
// user. nullptr otherwise; errno is ENOENT when nothing is at path.
std::FILE *openRegularFile(const std::string &path, const std::optional<FileIdentity> &expected = std::nullopt);

// The folder of the running executable, with a trailing separator. Throws
// std::runtime_error when the system cannot tell.
std::string executableFolder();

}  // namespace inkory
