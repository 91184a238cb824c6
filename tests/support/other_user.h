#pragma once
// A second local user for the tests that play an attacker on the same machine: a
// throw-away unprivileged account made with useradd for one test (a name of its own, so
// that tests running in parallel never share one) and removed with userdel at the end.
// Only root can do that; a test that needs one starts with INKORY_REQUIRE_ROOT(), which
// skips it elsewhere (CI runs as root).
//
// The user's side runs through setpriv with the user's ids (or another group of the
// test's choice) and no supplementary groups.
// commons() is a folder every user may enter (root's, 0755) holding a copy of
// tests/support/other_user_helper.cpp's program, so the user can run it wherever the
// build tree lies. Not thread-safe; one per test.

#include <gtest/gtest.h>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#define INKORY_REQUIRE_ROOT()                                                                       \
  do {                                                                                              \
    if (::geteuid() != 0)                                                                           \
      GTEST_SKIP() << "needs root: it creates a throw-away second user to play another local user"; \
  } while (false)

namespace inkory::test {

// Runs argv and waits: its exit status, or -1 when it could not run or was killed.
inline int runProgram(const std::vector<std::string> &argv)
{
  const pid_t child = ::fork();
  if (child < 0)
    return -1;
  if (child == 0) {
    std::vector<char *> args;
    for (const std::string &arg : argv)
      args.push_back(const_cast<char *>(arg.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0)
    if (errno != EINTR)
      return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class OtherUser {
public:
  OtherUser()
  {
    static std::atomic<int> counter{0};
    name_ = "ikt" + std::to_string(::getpid()) + "u" + std::to_string(++counter);
    // useradd and userdel give up at once while another holds the account files' lock
    // (another test's user coming or going): try again until the lock is free.
    if (!retryWhileLocked({"useradd", "--no-create-home", "--user-group", "--shell", "/usr/sbin/nologin", "--home-dir",
                           "/nonexistent", name_}))
      throw std::runtime_error("useradd " + name_ + " failed");
    const passwd *entry = ::getpwnam(name_.c_str());
    if (!entry)
      throw std::runtime_error("no password entry for " + name_);
    uid_ = entry->pw_uid;
    gid_ = entry->pw_gid;
    // In /tmp itself: a TMPDIR of the caller's may well be closed to other users.
    std::string pattern = "/tmp/inkory-commons-XXXXXX";
    if (!::mkdtemp(pattern.data()) || ::chmod(pattern.c_str(), 0755) != 0)
      throw std::runtime_error("no commons folder");
    commons_ = pattern;
    helper_ = commons_ + "/other_user_helper";
    std::filesystem::copy_file(INKORY_OTHER_USER_HELPER, helper_);
    ::chmod(helper_.c_str(), 0755);
  }
  ~OtherUser()
  {
    std::error_code ignored;
    std::filesystem::remove_all(commons_, ignored);
    if (!retryWhileLocked({"userdel", name_}))
      ADD_FAILURE() << "userdel " << name_ << " failed";
  }
  OtherUser(const OtherUser &) = delete;
  OtherUser &operator=(const OtherUser &) = delete;

  const std::string &name() const { return name_; }
  uid_t uid() const { return uid_; }
  gid_t gid() const { return gid_; }
  const std::string &commons() const { return commons_; }
  const std::string &helper() const { return helper_; }

  // argv run as this user, in its own group or, with group, in that one (e.g. the
  // program user's group, to play a colleague sharing it).
  std::vector<std::string> asUser(const std::vector<std::string> &argv, std::optional<gid_t> group = {}) const
  {
    std::vector<std::string> all{"setpriv", "--reuid=" + std::to_string(uid_),
                                 "--regid=" + std::to_string(group.value_or(gid_)), "--clear-groups", "--"};
    all.insert(all.end(), argv.begin(), argv.end());
    return all;
  }
  int run(const std::vector<std::string> &argv) const { return runProgram(asUser(argv)); }

  // A folder in commons() that belongs to this user, with the given mode.
  std::string ownFolder(const std::string &name, mode_t mode) const
  {
    const std::string path = commons_ + "/" + name;
    if (::mkdir(path.c_str(), mode) != 0 || ::chmod(path.c_str(), mode) != 0 || ::chown(path.c_str(), uid_, gid_) != 0)
      throw std::runtime_error("cannot make " + path);
    return path;
  }

private:
  static bool retryWhileLocked(const std::vector<std::string> &argv)
  {
    // Exit 1 and 10 are "cannot lock or update the password or group file".
    for (int attempt = 0; attempt < 600; ++attempt) {
      const int status = runProgram(argv);
      if (status == 0)
        return true;
      if (status != 1 && status != 10)
        return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  std::string name_;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
  std::string commons_;
  std::string helper_;
};

}  // namespace inkory::test
