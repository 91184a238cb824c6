/*
 * Runs helper programs from the tests/peers folder as child processes and collects what they
 * print. runPeerProgram does the work; runNodePeer and runPythonPeer put the script path first and
 * pick the interpreter; nodePeerJson adds JSON on stdin and stdout, with gtest failures on errors.
 * runPeerProgram writes stdin and drains stdout and stderr in one poll loop, so a child blocked on
 * a full output pipe cannot stall the exchange. The whole run shares one deadline.
 */
#include "identity/support/peer_process.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

extern char** environ;

namespace inkory::test {

std::string peerPath(const std::string& name)
{
  // INKORY_SOURCE_DIR is a compile-time definition. peerPath("") gives the folder itself with a
  // trailing slash.
  return std::string(INKORY_SOURCE_DIR) + "/tests/peers/" + name;
}

// Started with posix_spawn and served with poll, without Qt: the engine's thread tests run
// under ThreadSanitizer, which loses track of the parent when a child shares its memory
// the way QProcess starts one.
PeerResult runPeerProgram(const std::string& program, const std::vector<std::string>& args,
                          const std::string& stdinData, int timeoutMs)
{
  PeerResult result;
  int in[2], out[2], err[2];
  if (pipe2(in, O_CLOEXEC) != 0)
    return result;
  if (pipe2(out, O_CLOEXEC) != 0) {
    close(in[0]);
    close(in[1]);
    return result;
  }
  // Each failing pipe closes the ones already made.
  if (pipe2(err, O_CLOEXEC) != 0) {
    close(in[0]);
    close(in[1]);
    close(out[0]);
    close(out[1]);
    return result;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  const std::string folder = peerPath("");
  // The child starts in tests/peers, so relative paths given to the peer resolve there.
  posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  std::vector<std::string> store{program};
  store.insert(store.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : store)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) != 0)
    pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  close(in[0]);
  close(out[1]);
  close(err[1]);
  if (pid <= 0) {
    close(in[1]);
    close(out[0]);
    close(err[0]);
    result.err = "cannot start " + program;
    return result;
  }
  // A non-blocking write takes only what fits in the pipe, and the loop goes back to reading
  // output.
  fcntl(in[1], F_SETFL, O_NONBLOCK);
  // This holds for the whole test process: writing to a child that exited gives EPIPE instead of
  // killing the tests.
  signal(SIGPIPE, SIG_IGN);
  int fds[3] = {in[1], out[0], err[0]};
  std::size_t written = 0;
  // With no input, stdin closes at once, so the child sees end of input.
  if (stdinData.empty()) {
    close(fds[0]);
    fds[0] = -1;
  }
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  bool timedOut = false;
  while (fds[1] >= 0 || fds[2] >= 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timedOut = true;
      break;
    }
    // Entries set to -1 are ignored by poll, so finished streams drop out.
    pollfd p[3] = {{fds[0], POLLOUT, 0}, {fds[1], POLLIN, 0}, {fds[2], POLLIN, 0}};
    if (poll(p, 3, int(left.count())) < 0 && errno != EINTR)
      break;
    if (fds[0] >= 0 && (p[0].revents & (POLLOUT | POLLERR | POLLHUP))) {
      const ssize_t n = write(fds[0], stdinData.data() + written, stdinData.size() - written);
      if (n > 0)
        written += std::size_t(n);
      // Any write error other than EAGAIN, such as EPIPE, gives up the rest of the input, which
      // closes the pipe below.
      if (n < 0 && errno != EAGAIN)
        written = stdinData.size();
      if (written == stdinData.size()) {
        close(fds[0]);
        fds[0] = -1;
      }
    }
    for (int i = 1; i < 3; ++i) {
      if (fds[i] < 0 || !(p[i].revents & (POLLIN | POLLHUP | POLLERR)))
        continue;
      char buffer[65536];
      const ssize_t n = read(fds[i], buffer, sizeof buffer);
      if (n > 0)
        (i == 1 ? result.out : result.err).append(buffer, std::size_t(n));
      else if (n == 0 || errno != EINTR) {
        close(fds[i]);
        fds[i] = -1;
      }
    }
  }
  for (int fd : fds)
    if (fd >= 0)
      close(fd);
  // The child is killed only on time-out, but it is always reaped.
  if (timedOut)
    kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  if (timedOut) {
    result.err = program + " timed out";
    return result;
  }
  // A child ended by a signal gives -1. A timed-out run keeps -1 and reports the time-out in err
  // instead of the child's stderr.
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

PeerResult runNodePeer(const std::string& script, const std::vector<std::string>& args, const std::string& stdinData,
                       int timeoutMs)
{
  std::vector<std::string> all{peerPath(script)};
  all.insert(all.end(), args.begin(), args.end());
  return runPeerProgram("node", all, stdinData, timeoutMs);
}

PeerResult runPythonPeer(const std::string& script, const std::vector<std::string>& args, const std::string& stdinData,
                         int timeoutMs)
{
  std::vector<std::string> all{peerPath(script)};
  all.insert(all.end(), args.begin(), args.end());
  // A fixed interpreter path, not a PATH search.
  return runPeerProgram("/usr/bin/python3", all, stdinData, timeoutMs);
}

nlohmann::json nodePeerJson(const std::string& script, const nlohmann::json& request)
{
  // Uses the default 120-second time-out.
  const PeerResult r = runNodePeer(script, {}, request.dump());
  if (r.exitCode != 0) {
    ADD_FAILURE() << script << " failed (" << r.exitCode << "): " << r.err;
    return nullptr;
  }
  try {
    // stdout must hold one JSON document; anything else throws and is reported.
    return nlohmann::json::parse(r.out);
  } catch (const nlohmann::json::exception& e) {
    ADD_FAILURE() << script << " printed no JSON: " << e.what() << "\n" << r.out;
    return nullptr;
  }
}

}  // namespace inkory::test
