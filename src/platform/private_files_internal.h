#pragma once
// The exclusive-create loop of private_files.h with its source of random names made
// replaceable, so that tests can hand it names that already exist. Not for other callers.

#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

namespace inkory::detail {

// As createExclusiveFile, with randomText() giving the middle of each name tried. Gives
// up (nullptr) after a bounded number of names that could not be created.
std::FILE *createExclusiveFileNamed(const std::string &folder, std::string_view prefix, std::string_view suffix,
                                    std::string &path, const std::function<std::string()> &randomText);

}  // namespace inkory::detail
