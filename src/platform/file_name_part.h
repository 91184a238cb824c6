#pragma once
// The file-name part of a local path, by this platform's separators. A plain function of
// its argument: any thread.

#include <string>

namespace inkory {

// The text after the last path separator: "/" on Linux, where a name may hold "\" and
// ":"; "\", "/" or ":" (after a drive letter) on Windows. The whole path when it has none.
std::string fileNamePart(const std::string &path);

}  // namespace inkory
