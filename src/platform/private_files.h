#pragma once
// Files that hold user data outside the user's own documents: a private per-user
// temporary folder, files created there exclusively with owner-only access, and
// whole-file writes that never leave a half-written file behind. Thread-safe.

#include <cstdio>
#include <string>
#include <string_view>

namespace inkory {

// A per-user folder for temporary files, created when missing, with a trailing
// separator. Linux: $XDG_RUNTIME_DIR/ostrelinkory/ when that is set and usable, else
// <$TMPDIR or /tmp>/ostrelinkory-<uid>/; mode 0700, owned by the user, not a symbolic
// link. Windows: %LOCALAPPDATA%\Ostrel\Inkory\Temp\ with an owner-only access list.
// Throws std::runtime_error when no such folder can be had.
std::string privateTempFolder();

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

// The whole content of path; false when it cannot be read.
bool readWholeFile(const std::string &path, std::string &bytes);

// The folder of the running executable, with a trailing separator. Throws
// std::runtime_error when the system cannot tell.
std::string executableFolder();

}  // namespace inkory
