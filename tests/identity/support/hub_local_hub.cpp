/*
 * Starts the node Gaia hub script as a child process, learns its port from the "PORT " line the
 * script prints, and then drives the hub's /_control endpoints over HTTP to queue faults, read or
 * clear its request log and ask for a refused port. Every control call goes through control(),
 * which records a gtest failure when the request fails and parses the answer without throwing. The
 * hub lives as long as process_.
 */
#include "identity/support/hub_local_hub.h"

#include "identity/network.h"
#include "identity/support/peer_process.h"

#include <gtest/gtest.h>

#include <chrono>

namespace inkory::test {

LocalGaiaHub::LocalGaiaHub()
    : process_(std::make_unique<NetChildProcess>(
          std::vector<std::string>{"node", peerPath("gaia-hub.js"), "--lifetime", "900"}))
{
  // On either failure port_ stays 0, so running() is false and url() names port 0.
  if (!process_->started()) {
    ADD_FAILURE() << "cannot start node with gaia-hub.js";
    return;
  }
  const auto port = process_->waitForLinePrefix("PORT ", std::chrono::seconds(30));
  if (!port) {
    ADD_FAILURE() << "gaia-hub.js did not name its port";
    return;
  }
  // The text after the prefix becomes the port: "PORT 40123" gives 40123.
  port_ = std::stoi(*port);
}

std::string LocalGaiaHub::url() const
{
  return "http://127.0.0.1:" + std::to_string(port_);
}

std::string LocalGaiaHub::challenge() const
{
  return R"(["gaiahub","0","inkory-test-hub","blockstack_storage_please_sign"])";
}

nlohmann::json LocalGaiaHub::control(const std::string &method, const std::string &path, const std::string &body)
{
  int status = 0;
  std::string answer;
  // A failed request records a gtest failure with the status the request filled in, and the caller
  // gets null.
  if (!Network::request(url() + path, status, answer, {}, method, body, "application/json")) {
    ADD_FAILURE() << "hub control " << path << " failed with " << status;
    return nullptr;
  }
  // With exceptions off, an answer that is not JSON gives a discarded value instead of throwing.
  return nlohmann::json::parse(answer, nullptr, false);
}

void LocalGaiaHub::fault(const std::string &path, const nlohmann::json &actions)
{
  control("POST", "/_control/fault", nlohmann::json{{"path", path}, {"actions", actions}}.dump());
}

void LocalGaiaHub::faultPattern(const std::string &pattern, const nlohmann::json &actions)
{
  control("POST", "/_control/fault", nlohmann::json{{"pattern", pattern}, {"actions", actions}}.dump());
}

nlohmann::json LocalGaiaHub::requests()
{
  return control("GET", "/_control/requests");
}

size_t LocalGaiaHub::count(const std::string &method, const std::string &path)
{
  size_t n = 0;
  // An entry counts only when both method and path match exactly; a missing key reads as "".
  for (const auto &r : requests())
    if (r.value("method", "") == method && r.value("path", "") == path)
      ++n;
  return n;
}

void LocalGaiaHub::reset()
{
  control("POST", "/_control/reset");
}

int LocalGaiaHub::refusedPort()
{
  // Gives 0 when the answer names no port.
  return control("GET", "/_control/refused_port").value("port", 0);
}

}  // namespace inkory::test
