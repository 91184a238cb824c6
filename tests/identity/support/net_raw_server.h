#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A loopback HTTP peer that records the exact bytes of each request and then answers with
// fixed bytes, stalls (sends the fixed bytes, if any, then keeps the connection open and
// silent) or closes without a word. Deaf and Reset never read the request: Deaf leaves it unread on an open connection,
// Reset aborts the connection as soon as it is accepted.
class NetRawServer {
public:
  enum class Mode { Answer, Stall, Close, Deaf, Reset };

  // With a piece size, the answer goes out in pieces of that many bytes, each after the
  // given delay (a slow but steady server).
  explicit NetRawServer(Mode mode = Mode::Answer, std::string answer = {}, size_t pieceSize = 0,
                        std::chrono::milliseconds pieceDelay = std::chrono::milliseconds(0));
  ~NetRawServer();
  NetRawServer(const NetRawServer &) = delete;
  NetRawServer &operator=(const NetRawServer &) = delete;

  int port() const { return port_; }
  std::string url(const std::string &path = "/") const;
  // The bytes of the n-th request (headers and body), waiting for it a little; empty when
  // none came.
  std::string request(size_t n = 0, std::chrono::milliseconds wait = std::chrono::seconds(30));
  size_t requestCount();
  // Waits a little for the n-th connection to be accepted; whether it was.
  bool accepted(size_t n = 0, std::chrono::milliseconds wait = std::chrono::seconds(30));

  // An HTTP/1.0 answer with the given status line tail, body and extra header lines.
  static std::string answer(const std::string &statusLine, const std::string &body,
                            const std::string &extraHeaders = {});

  // A loopback port on which nothing listens.
  static int refusedPort();

private:
  void run();
  void serve(int fd);

  Mode mode_;
  std::string answer_;
  size_t pieceSize_;
  std::chrono::milliseconds pieceDelay_;
  int listenFd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> requests_;
  size_t accepted_ = 0;
  std::thread thread_;
};
