/*
 * Listens on a kernel-chosen loopback port and runs one background thread that accepts connections
 * one at a time and serves each by mode_. Because serving happens on that same thread, a second
 * connection waits until the first is done. The thread counts accepts and stores request bytes
 * under mutex_, then notifies changed_, which request() and accepted() wait on. Every loop in the
 * thread rechecks the atomic stop_ at least every 50 ms, or in Deaf and Stall every 20 ms, so the
 * destructor's join returns soon after stop_ is set.
 */
#include "identity/support/net_raw_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>

namespace {

int listenLoopback(int &port)
{
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free port; getsockname then reads back the one chosen.
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || listen(fd, 16) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len) != 0) {
    close(fd);
    return -1;
  }
  port = ntohs(addr.sin_port);
  return fd;
}

// Length of the body announced by the request headers, 0 when none.
size_t contentLength(const std::string &head)
{
  std::string lower(head);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  // The header name is matched in any case, and the leading line end keeps the request line from
  // matching.
  const auto at = lower.find("\r\ncontent-length:");
  if (at == std::string::npos)
    return 0;
  // The offset 17 skips "\r\ncontent-length:"; stoul skips the spaces and stops at the "\r".
  return std::stoul(lower.substr(at + 17));
}

}  // namespace

NetRawServer::NetRawServer(Mode mode, std::string answer, size_t pieceSize, std::chrono::milliseconds pieceDelay)
    : mode_(mode), answer_(std::move(answer)), pieceSize_(pieceSize), pieceDelay_(pieceDelay)
{
  listenFd_ = listenLoopback(port_);
  // Without a listening socket, no thread starts and port_ stays 0.
  if (listenFd_ >= 0)
    thread_ = std::thread([this] { run(); });
}

NetRawServer::~NetRawServer()
{
  stop_ = true;
  if (thread_.joinable())
    thread_.join();
  if (listenFd_ >= 0)
    close(listenFd_);
}

std::string NetRawServer::url(const std::string &path) const
{
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::string NetRawServer::request(size_t n, std::chrono::milliseconds wait)
{
  std::unique_lock lock(mutex_);
  // n counts from zero, so request(0) waits for the first request.
  changed_.wait_for(lock, wait, [&] { return requests_.size() > n; });
  return requests_.size() > n ? requests_[n] : std::string();
}

bool NetRawServer::accepted(size_t n, std::chrono::milliseconds wait)
{
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, wait, [&] { return accepted_ > n; });
}

size_t NetRawServer::requestCount()
{
  std::lock_guard lock(mutex_);
  return requests_.size();
}

std::string NetRawServer::answer(const std::string &statusLine, const std::string &body,
                                 const std::string &extraHeaders)
{
  return "HTTP/1.0 " + statusLine + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + extraHeaders +
         "\r\n" + body;
}

// Binds an ephemeral port and closes it at once, so nothing listens on the number returned.
int NetRawServer::refusedPort()
{
  int port = 0;
  const int fd = listenLoopback(port);
  if (fd >= 0)
    close(fd);
  return port;
}

void NetRawServer::run()
{
  while (!stop_) {
    pollfd p{listenFd_, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0)
      continue;
    const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0)
      continue;
    {
      std::lock_guard lock(mutex_);
      // The accept is counted before serving, so accepted() also sees Deaf and Reset connections.
      ++accepted_;
    }
    changed_.notify_all();
    serve(fd);
  }
}

void NetRawServer::serve(int fd)
{
  if (mode_ == Mode::Reset) {
    // SO_LINGER with a zero timeout makes close send a reset.
    const linger abort{1, 0};  // close with a reset, not an orderly end
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    close(fd);
    return;
  }
  if (mode_ == Mode::Deaf) {
    while (!stop_)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    close(fd);
    return;
  }
  std::string got;
  size_t wanted = std::string::npos;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!stop_ && std::chrono::steady_clock::now() < deadline) {
    // Once the head is complete, wanted is the head plus the announced body. For example, a head
    // whose blank line starts at 100 with Content-Length: 5 gives 100 + 4 + 5 = 109.
    if (wanted != std::string::npos && got.size() >= wanted)
      break;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0)
      continue;
    char chunk[65536];
    const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0)
      break;
    got.append(chunk, static_cast<size_t>(n));
    const auto end = got.find("\r\n\r\n");
    if (wanted == std::string::npos && end != std::string::npos)
      wanted = end + 4 + contentLength(got.substr(0, end + 2));
  }
  {
    std::lock_guard lock(mutex_);
    // The bytes are stored even when the request is incomplete: the 10-second deadline passed, the
    // peer closed or stop_ was set.
    requests_.push_back(got);
  }
  changed_.notify_all();

  if (mode_ == Mode::Answer) {
    size_t sent = 0;
    while (sent < answer_.size() && !stop_) {
      size_t piece = answer_.size() - sent;
      if (pieceSize_ > 0) {
        piece = std::min(piece, pieceSize_);
        // The delay comes before each piece, the first one included.
        std::this_thread::sleep_for(pieceDelay_);
      }
      // MSG_NOSIGNAL turns a closed peer into a failed send instead of SIGPIPE.
      const ssize_t n = send(fd, answer_.data() + sent, piece, MSG_NOSIGNAL);
      if (n <= 0)
        break;
      sent += static_cast<size_t>(n);
    }
    // Ending the write side marks the answer's end. The loop then drains input until the client
    // closes or stays silent for a second.
    shutdown(fd, SHUT_WR);
    // Let the client read everything before the socket goes away.
    char sink[256];
    pollfd p{fd, POLLIN, 0};
    while (!stop_ && poll(&p, 1, 1000) > 0 && recv(fd, sink, sizeof sink, 0) > 0) {
    }
  } else if (mode_ == Mode::Stall) {
    // Close mode skips both branches and closes right after reading.
    if (!answer_.empty())
      (void)send(fd, answer_.data(), answer_.size(), MSG_NOSIGNAL);
    while (!stop_)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  close(fd);
}
