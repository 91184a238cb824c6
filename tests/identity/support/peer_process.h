#pragma once
// Runs an independent peer program from tests/peers/ (node scripts, python scripts) as
// a child process, feeds it stdin and hands back what it printed. Peers never reach the
// network; a peer that hangs is killed after the timeout.

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace inkory::test {

struct PeerResult {
  int exitCode = -1;  // -1: did not start or timed out
  std::string out;
  std::string err;
};

// Absolute path of tests/peers/<name>.
std::string peerPath(const std::string& name);

// Runs `program args...` with its working directory in tests/peers/.
PeerResult runPeerProgram(const std::string& program, const std::vector<std::string>& args,
                          const std::string& stdinData = {}, int timeoutMs = 120000);

// `node tests/peers/<script> args...`.
PeerResult runNodePeer(const std::string& script, const std::vector<std::string>& args = {},
                       const std::string& stdinData = {}, int timeoutMs = 120000);

// `/usr/bin/python3 tests/peers/<script> args...` (Debian's python with its packages).
PeerResult runPythonPeer(const std::string& script, const std::vector<std::string>& args = {},
                         const std::string& stdinData = {}, int timeoutMs = 120000);

// Sends `request` as JSON on stdin to a node script and parses its stdout as JSON.
// A failed run or unreadable output records a gtest failure and gives null.
nlohmann::json nodePeerJson(const std::string& script, const nlohmann::json& request);

}  // namespace inkory::test
