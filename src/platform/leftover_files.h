#pragma once
// Removing what an earlier run left in a private folder: files that a process made under
// names of a known form and would have removed itself, had it not been ended first. Plain
// functions; thread-safe, but the caller must know that no running process of the program
// still uses such files.

#include <string>
#include <string_view>

namespace inkory {

// Removes every regular file of the user in folder whose name is prefix, at least one
// more character, and suffix. Nothing else is touched: no symbolic link (nor what it
// points to), folder or other kind of file, no file of another user, no other name. On
// Linux the folder is used only when it is a real folder of the user that group and
// others cannot write, and every entry is checked and removed through its descriptor.
// Returns how many files went; 0 also when the folder is missing or refused. The folder may
// be given with separators at its end.
int removeLeftoverFiles(const std::string &folder, std::string_view prefix, std::string_view suffix);

// Removes what writes of the data folder (PrivateDataFolder) that were cut short left: the
// regular files of the user named as their temporaries are (".", 16 lowercase hex digits,
// ".tmp"; on Windows ".inkory-" before the digits), and nothing else, as above. The folder
// is the one PrivateDataFolder opens as existing (never made here), used only when it is
// usable, and on Linux reached through its descriptor. Returns how many files went.
int removeLeftoverWriteTemporaries(const std::string &dataFolder, int ownedLevels);

}  // namespace inkory
