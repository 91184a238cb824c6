#pragma once
// Tells the system to start this program for URLs of the scheme "ostrelinkory", the
// way the browser-based sign-in hands its answer back. Registration is per user and
// needs no elevation; the program calls it once at every start, so a moved executable
// registers its new place. Main thread; two registrations at once race on the same
// files or keys.
//
// Linux: a desktop entry $XDG_DATA_HOME/applications/ostrelinkory.desktop (the same id
// as the launcher the package installs, which it shadows, so it carries the launcher's
// keys too) claims x-scheme-handler/ostrelinkory and is made the default handler with
// `xdg-mime default` (started with an argument list, never through a shell, and given
// at most 10 s; a non-zero exit or a hang past that fails the registration). xdg-open
// without a desktop environment splits Exec at spaces and cannot start a quoted program
// path; when the executable's path needs quoting, Exec therefore
// names a symbolic link $XDG_DATA_HOME/ostrelinkory/OstrelInkory that points at it
// (quoted only when even that path needs quoting).
// Windows: HKCU\Software\Classes\OstrelInkory with "URL Protocol" and the open command
// "<path>" "%1".

#include <chrono>
#include <string>
#include <string_view>

namespace inkory {

inline constexpr const char *kUrlSchemeName = "ostrelinkory";

// Registers the running executable. True when every file, key and value was written
// (and, on Linux, xdg-mime made the entry the default); false otherwise. Never throws.
bool registerUrlProtocol();

// Registers executablePath (absolute) in place of the running executable; same result.
bool registerUrlProtocolFor(const std::string &executablePath);

#ifndef _WIN32
// As above, with xdg-mime given at most xdgMimeLimit (it and what it started are then
// killed, and the registration fails).
bool registerUrlProtocolFor(const std::string &executablePath, std::chrono::milliseconds xdgMimeLimit);

// The desktop entry's file name, "ostrelinkory.desktop".
inline constexpr const char *kUrlSchemeDesktopFile = "ostrelinkory.desktop";

// $XDG_DATA_HOME when it is set to an absolute path, else $HOME/.local/share (HOME from
// the password database when unset); no trailing separator. Empty when neither is known.
std::string userDataHome();

// path as one argument of a desktop entry's Exec value, as written in the file: as it is
// when no character needs quoting (only '%' doubled), else between double quotes with
// '"', '`', '$' and '\' escaped, then the file's own escapes (backslash, newline, tab,
// return) applied on top.
std::string desktopExecArgument(std::string_view path);
#endif

}  // namespace inkory
