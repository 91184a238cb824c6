#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace inkory {

// The program's only road to HTTP: one request per call, each with its own client and
// connection, so that several threads may call it at once.
class Network {
public:
  // Sets up the HTTP and TLS libraries once for the process. main() calls it before any
  // thread starts; request() calls it too, so code without main() stays correct.
  static void globalInit();

  // Performs one HTTP/1.0 request to an absolute http:// or https:// URL and always
  // fills status and body. Returns true when a complete answer with a status below 300
  // arrived. A missing answer gives status 500 when connecting, the TLS handshake or
  // sending failed, and status 0 when the connection stood but no complete answer came.
  // Only the exact method "POST" sends content (and its type when not empty). The stop
  // test of a StopScope on the calling thread can end the call early (see there); once
  // the process quits (ProcessQuit) every call on every thread ends so, scope or not.
  static bool request(const std::string &url, int &status, std::string &body,
                      const std::vector<std::string> &headerLines, const std::string &method,
                      const std::string &content = {}, const std::string &contentType = {});

  // While one lives, every request on its thread asks stop() as the transfer goes on (at
  // least about once a second, also while the server is silent) and ends as soon as it
  // answers true, as a missing answer; a request made while stop() is already true sends
  // nothing. This is how a share that is cancelled gets out of a stalled upload at once.
  // Scopes nest: the inner one's test counts until it ends. The test runs on the
  // requesting thread and must be cheap and thread-safe.
  class StopScope {
  public:
    explicit StopScope(std::function<bool()> stop);
    ~StopScope();
    StopScope(const StopScope &) = delete;
    StopScope &operator=(const StopScope &) = delete;

  private:
    std::function<bool()> previous_;
  };

  // True for an absolute https URL with a host, or an http URL of this machine
  // (127.0.0.1, localhost, [::1]), which only tests use.
  static bool isSecureOrLoopbackURL(const std::string &url);

  // Folds an HTTP status into the small result code of the hub client (0 success).
  static int statusToResult(int status);

  // Largest response body kept; a longer answer counts as no answer.
  static constexpr std::size_t kMaxBodySize = std::size_t(64) << 20;
  // Longest wait for data from the server.
  static constexpr std::chrono::milliseconds kSilenceLimit{90000};

  // Test-only seam: a CA bundle to trust and shorter limits. Production never sets it,
  // so production trusts exactly the system store.
  struct TestOptions {
    std::string testCaFile;
    std::chrono::milliseconds silenceLimit = kSilenceLimit;
    std::size_t maxBodySize = kMaxBodySize;
  };
  static void setTestOptions(const TestOptions &options);
  static void resetTestOptions();
};

}  // namespace inkory
