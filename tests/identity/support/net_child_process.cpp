/*
 * Spawns a program with its stdin and stdout on pipes, lays extra environment variables over the
 * inherited ones, and hands back its output line by line under deadlines. pid_, in_ and out_ are
 * -1 when unset, and started() reads pid_. The destructor closes stdin first, waits one second,
 * then sends SIGTERM, waits two more, and only then sends SIGKILL. A server that ends on end of
 * input therefore gets time to exit on its own.
 */
#include "identity/support/net_child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

extern char **environ;

NetChildProcess::NetChildProcess(const std::vector<std::string> &argv,
                                 const std::map<std::string, std::string> &extraEnv)
{
  // O_CLOEXEC keeps these pipe ends out of any child. The dup2 actions put fresh copies on fds 0
  // and 1, which stay open across the spawn.
  int inPipe[2], outPipe[2];
  if (pipe2(inPipe, O_CLOEXEC) != 0)
    return;
  if (pipe2(outPipe, O_CLOEXEC) != 0) {
    close(inPipe[0]);
    close(inPipe[1]);
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, inPipe[0], 0);
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);

  std::vector<std::string> envStore;
  for (char **e = environ; *e; ++e) {
    std::string entry(*e);
    const auto eq = entry.find('=');
    // An inherited variable whose name is also in extraEnv is dropped, so the child sees only the
    // given value.
    if (eq != std::string::npos && extraEnv.count(entry.substr(0, eq)))
      continue;
    envStore.push_back(entry);
  }
  for (const auto &[k, v] : extraEnv)
    envStore.push_back(k + "=" + v);
  // envp and args point into envStore and argStore, which must stay alive until the spawn is done.
  std::vector<char *> envp, args;
  for (auto &e : envStore)
    envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argStore(argv);
  for (auto &a : argStore)
    args.push_back(a.data());
  args.push_back(nullptr);

  pid_t pid = -1;
  if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data()) != 0)
    pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  // The parent closes the child's ends, so reading out_ reaches end of file once the child has
  // exited.
  close(inPipe[0]);
  close(outPipe[1]);
  if (pid <= 0) {
    close(inPipe[1]);
    close(outPipe[0]);
    return;
  }
  pid_ = pid;
  in_ = inPipe[1];
  out_ = outPipe[0];
}

NetChildProcess::~NetChildProcess()
{
  closeStdin();
  if (pid_ > 0 && wait(std::chrono::milliseconds(1000)) == -1) {
    kill(pid_, SIGTERM);
    if (wait(std::chrono::milliseconds(2000)) == -1) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  if (out_ >= 0)
    close(out_);
}

std::optional<std::string> NetChildProcess::readLine(std::chrono::milliseconds timeout)
{
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // A line already buffered is returned before any wait or read.
    const auto nl = buffer_.find('\n');
    if (nl != std::string::npos) {
      std::string line = buffer_.substr(0, nl);
      buffer_.erase(0, nl + 1);
      if (!line.empty() && line.back() == '\r')
        line.pop_back();
      return line;
    }
    if (out_ < 0)
      return std::nullopt;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0)
      return std::nullopt;
    pollfd p{out_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0)
      return std::nullopt;
    char chunk[4096];
    const ssize_t n = read(out_, chunk, sizeof chunk);
    // On end of output or a read error, out_ is closed. Any unterminated tail left in buffer_ is
    // never returned: the next pass finds no newline and returns nothing.
    if (n <= 0) {
      close(out_);
      out_ = -1;
      continue;
    }
    buffer_.append(chunk, static_cast<size_t>(n));
  }
}

std::optional<std::string> NetChildProcess::waitForLinePrefix(const std::string &prefix,
                                                              std::chrono::milliseconds timeout)
{
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Each readLine gets only the time left, so all lines share one deadline.
    auto line = readLine(left);
    if (!line)
      return std::nullopt;
    // A starts-with test: with prefix "PORT ", the line "PORT 40123" gives "40123".
    if (line->rfind(prefix, 0) == 0)
      return line->substr(prefix.size());
  }
}

void NetChildProcess::closeStdin()
{
  if (in_ >= 0) {
    close(in_);
    in_ = -1;
  }
}

int NetChildProcess::wait(std::chrono::milliseconds timeout)
{
  // After a successful wait, pid_ is -1, so later calls return -1 at once.
  if (pid_ <= 0)
    return -1;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int st = 0;
    const pid_t r = waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
      pid_ = -1;
      // A signal death maps to 128 plus the signal number: SIGTERM (15) gives 143.
      return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    }
    if (std::chrono::steady_clock::now() >= deadline)
      return -1;
    // Checks with WNOHANG every 20 ms until the deadline.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}
