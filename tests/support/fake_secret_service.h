#pragma once
// The stand-in Secret Service (tests/support/fake_secret_service.py), started on the bus
// that DBUS_SESSION_BUS_ADDRESS names; ready once it owns the service's name, ended by its
// process id at the end of the scope. Test code only; not thread-safe.

#include <signal.h>
#include <sys/types.h>

#include <cstdio>
#include <string>

namespace inkory::test {

class FakeSecretService {
public:
  // mode: empty, or one of the script's modes ("--silent", "--silent-at-open-session").
  explicit FakeSecretService(const std::string &log, const std::string &mode = {})
  {
    std::string command = "echo $$; exec /usr/bin/python3 ";
    command.append(INKORY_SOURCE_DIR).append("/tests/support/fake_secret_service.py --log ").append(log);
    if (!mode.empty())
      command.append(" ").append(mode);
    process_ = ::popen(command.c_str(), "r");
    char pid[32] = {};
    char ready[32] = {};
    if (process_ && std::fgets(pid, sizeof pid, process_) && std::fgets(ready, sizeof ready, process_)) {
      pid_ = pid_t(std::stoi(pid));
      ready_ = std::string(ready) == "ready\n";
    }
  }
  ~FakeSecretService()
  {
    if (pid_ > 0)
      ::kill(pid_, SIGTERM);
    if (process_)
      ::pclose(process_);
  }
  FakeSecretService(const FakeSecretService &) = delete;
  FakeSecretService &operator=(const FakeSecretService &) = delete;

  bool ready() const { return ready_; }
  // Completes the open prompts as dismissed: the waiting program learns the keyring
  // stayed locked.
  void dismissPrompts() const { ::kill(pid_, SIGUSR1); }

private:
  FILE *process_ = nullptr;
  pid_t pid_ = 0;
  bool ready_ = false;
};

}  // namespace inkory::test
