#pragma once
// Small helpers of the platform tests: a temporary folder removed at the end, an
// environment variable set for one scope, and file facts read straight from the system.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace inkory::test {

class ScratchFolder {
public:
  ScratchFolder()
  {
    std::string pattern = (std::filesystem::temp_directory_path() / "inkory-platform-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
      throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~ScratchFolder()
  {
    std::error_code ignored;
    // Tests may leave folders without write access; give it back before removing.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored))
      if (it->is_directory(ignored) && !it->is_symlink(ignored))
        ::chmod(it->path().c_str(), 0700);
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchFolder(const ScratchFolder &) = delete;
  ScratchFolder &operator=(const ScratchFolder &) = delete;

  // The folder without a trailing separator, or name inside it.
  std::string path(const std::string &name = {}) const { return name.empty() ? path_ : path_ + "/" + name; }

  // Names in the folder (not recursive), sorted.
  std::vector<std::string> names() const
  {
    std::vector<std::string> result;
    for (const auto &entry : std::filesystem::directory_iterator(path_))
      result.push_back(entry.path().filename().string());
    std::sort(result.begin(), result.end());
    return result;
  }

private:
  std::string path_;
};

// Sets (or, with nullopt, removes) one environment variable until the scope ends.
class ScopedEnv {
public:
  ScopedEnv(std::string name, const std::optional<std::string> &value) : name_(std::move(name))
  {
    if (const char *old = std::getenv(name_.c_str()))
      old_ = old;
    if (value)
      ::setenv(name_.c_str(), value->c_str(), 1);
    else
      ::unsetenv(name_.c_str());
  }
  ~ScopedEnv()
  {
    if (old_)
      ::setenv(name_.c_str(), old_->c_str(), 1);
    else
      ::unsetenv(name_.c_str());
  }
  ScopedEnv(const ScopedEnv &) = delete;
  ScopedEnv &operator=(const ScopedEnv &) = delete;

private:
  std::string name_;
  std::optional<std::string> old_;
};

// Permission bits of path itself (not of a link's target); -1 when it does not exist.
inline int modeOf(const std::string &path)
{
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0)
    return -1;
  return int(st.st_mode & 07777);
}

inline std::string contentOf(const std::string &path)
{
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void writeFile(const std::string &path, const std::string &bytes, mode_t mode = 0644)
{
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
  }
  ::chmod(path.c_str(), mode);
}

}  // namespace inkory::test
