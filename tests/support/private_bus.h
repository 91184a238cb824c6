#pragma once
// A D-Bus session bus of a test's own: dbus-daemon listening in a folder the test owns,
// with nothing on it but what the test puts there. Services can be made activatable by
// writing .service files into serviceFolder() (given at construction). The daemon is
// started in the constructor (ready once it has printed its address) and ended, by its
// process id, in the destructor. Test code only; not thread-safe.

#include <signal.h>
#include <sys/types.h>

#include <cstdio>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>

namespace inkory::test {

class PrivateBus {
public:
  // folder: an existing private folder for the socket and the configuration.
  // serviceFolder: where the bus looks for activatable services; none when empty.
  explicit PrivateBus(const std::string &folder, const std::string &serviceFolder = {})
  {
    const std::string config = folder + "/bus.conf";
    std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                             " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                             "<busconfig><type>session</type><listen>unix:dir="
                          << folder << "</listen>"
                          << (serviceFolder.empty() ? std::string() : "<servicedir>" + serviceFolder + "</servicedir>")
                          << "<auth>EXTERNAL</auth><policy context=\"default\">"
                             "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                             "<allow own=\"*\"/></policy></busconfig>\n";
    const std::string command =
        "exec dbus-daemon --nofork --nopidfile --print-address=1 --print-pid=1 --config-file=" + config +
        " 2>/dev/null";
    daemon_ = ::popen(command.c_str(), "r");
    if (!daemon_)
      throw std::runtime_error("dbus-daemon cannot be started");
    char address[512] = {};
    char pid[32] = {};
    if (!std::fgets(address, sizeof address, daemon_) || !std::fgets(pid, sizeof pid, daemon_)) {
      ::pclose(daemon_);
      throw std::runtime_error("dbus-daemon did not start");
    }
    address_ = address;
    address_.erase(address_.find_last_not_of("\r\n") + 1);
    pid_ = pid_t(std::stoi(pid));
  }
  ~PrivateBus()
  {
    ::kill(pid_, SIGTERM);
    ::pclose(daemon_);
  }
  PrivateBus(const PrivateBus &) = delete;
  PrivateBus &operator=(const PrivateBus &) = delete;

  // For DBUS_SESSION_BUS_ADDRESS.
  const std::string &address() const { return address_; }
  // The daemon's, for a test that ends the bus itself.
  pid_t pid() const { return pid_; }

private:
  FILE *daemon_ = nullptr;
  pid_t pid_ = 0;
  std::string address_;
};

}  // namespace inkory::test
