#pragma once

#include "identity/support/net_child_process.h"

#include <nlohmann/json.hpp>

#include <memory>
#include <string>

namespace inkory::test {

// The local Gaia hub (tests/peers/gaia-hub.js) on a free loopback port, for one test or
// one suite. It ends when this object goes away.
class LocalGaiaHub {
public:
  LocalGaiaHub();
  bool running() const { return port_ > 0; }
  int port() const { return port_; }
  // "http://127.0.0.1:<port>", the URL that tokens must name.
  std::string url() const;
  std::string challenge() const;

  // Queues scripted answers for the next requests to a path (see gaia-hub.js).
  void fault(const std::string &path, const nlohmann::json &actions);
  // Queues scripted answers for the next requests to any path the regular expression
  // matches (exact-path faults go first).
  void faultPattern(const std::string &pattern, const nlohmann::json &actions);
  // Every recorded request: [{method, path, status, length}].
  nlohmann::json requests();
  size_t count(const std::string &method, const std::string &path);
  void reset();
  int refusedPort();

private:
  nlohmann::json control(const std::string &method, const std::string &path, const std::string &body = {});

  std::unique_ptr<NetChildProcess> process_;
  int port_ = 0;
};

}  // namespace inkory::test
