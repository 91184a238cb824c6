#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

// A helper process for tests (a local server): stdin and stdout are pipes, so that the
// test can read the line where the server names its port and end the server by closing
// its stdin. The destructor closes stdin, then ends the process if it lingers.
class NetChildProcess {
public:
  explicit NetChildProcess(const std::vector<std::string> &argv,
                           const std::map<std::string, std::string> &extraEnv = {});
  ~NetChildProcess();
  NetChildProcess(const NetChildProcess &) = delete;
  NetChildProcess &operator=(const NetChildProcess &) = delete;

  bool started() const { return pid_ > 0; }
  // Next stdout line without its line end, or nothing on end of output or time-out.
  std::optional<std::string> readLine(std::chrono::milliseconds timeout);
  // Reads lines until one starts with prefix; returns the rest of that line.
  std::optional<std::string> waitForLinePrefix(const std::string &prefix, std::chrono::milliseconds timeout);
  void closeStdin();
  // Waits for the process to end; its exit code, or -1.
  int wait(std::chrono::milliseconds timeout);

private:
  int pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::string buffer_;
};
