#include "identity/network.h"

#include "identity/support/net_raw_server.h"
#include "platform/process_quit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

using namespace std::chrono_literals;
using inkory::Network;

namespace {

struct Reply {
  bool ok = false;
  int status = -1;
  std::string body;
};

Reply call(const std::string &url, const std::string &method, const std::vector<std::string> &headers = {},
           const std::string &content = {}, const std::string &contentType = {})
{
  Reply r;
  r.body = "stale";
  r.ok = Network::request(url, r.status, r.body, headers, method, content, contentType);
  return r;
}

// Everything the client sent before the body, split into its lines.
std::vector<std::string> headLines(const std::string &request)
{
  std::vector<std::string> lines;
  const auto end = request.find("\r\n\r\n");
  std::string head = request.substr(0, end);
  size_t start = 0;
  for (;;) {
    const auto nl = head.find("\r\n", start);
    lines.push_back(head.substr(start, nl - start));
    if (nl == std::string::npos)
      break;
    start = nl + 2;
  }
  return lines;
}

std::string bodyOf(const std::string &request)
{
  const auto end = request.find("\r\n\r\n");
  return end == std::string::npos ? std::string() : request.substr(end + 4);
}

class NetworkTest : public ::testing::Test {
protected:
  void TearDown() override { Network::resetTestOptions(); }
};

// What reaches the peer: exact request line and header list per method and content.
TEST_F(NetworkTest, SendsExactlyTheHeadersOfTheClientAndTheCaller)
{
  struct Case {
    const char *name;
    std::string method;
    std::string content;
    std::string contentType;
    std::vector<std::string> callerLines;
    std::vector<std::string> extraLines;  // expected after the client's own headers
    std::string body;
  };
  const std::string binary("\0\x01\xff\r\n\r\nend", 10);
  const std::vector<Case> cases = {
      {"post with body",
       "POST",
       "abc",
       "application/octet-stream",
       {"Authorization: bearer v1:x.y.z"},
       {"Content-Length: 3", "Content-Type: application/octet-stream", "Authorization: bearer v1:x.y.z"},
       "abc"},
      {"post binary body, no type", "POST", binary, "", {}, {"Content-Length: 10"}, binary},
      {"post empty body", "POST", "", "text/plain", {}, {}, ""},
      {"get ignores content", "GET", "abc", "text/plain", {}, {}, ""},
      {"lower-case post is not a post", "post", "abc", "text/plain", {}, {}, ""},
      {"caller lines keep their order", "GET", "", "", {"B: 2", "A: 1"}, {"B: 2", "A: 1"}, ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    NetRawServer server(NetRawServer::Mode::Answer, NetRawServer::answer("200 OK", "{}"));
    const Reply r = call(server.url("/store/a/b?x=1"), c.method, c.callerLines, c.content, c.contentType);
    EXPECT_TRUE(r.ok);
    const std::string got = server.request();
    std::vector<std::string> expected = {
        c.method + " /store/a/b?x=1 HTTP/1.0",
        "Host: 127.0.0.1:" + std::to_string(server.port()),
        "Connection: keep-alive",
        "Keep-Alive: 300",
        "User-Agent: OstrelInkory/1.0",
    };
    expected.insert(expected.end(), c.extraLines.begin(), c.extraLines.end());
    EXPECT_EQ(headLines(got), expected);
    EXPECT_EQ(bodyOf(got), c.body);
  }
}

// The URL goes out as the caller wrote it: no dot segments resolved, no escapes undone.
TEST_F(NetworkTest, SendsThePathAndQueryAsGiven)
{
  for (const std::string path : {"/a/../b/./c?q=1/../2", "/x%2Fy/%41", "/store/A1b/0_17"}) {
    SCOPED_TRACE(path);
    NetRawServer server(NetRawServer::Mode::Answer, NetRawServer::answer("200 OK", ""));
    EXPECT_TRUE(call(server.url(path), "GET").ok);
    EXPECT_EQ(headLines(server.request()).front(), "GET " + path + " HTTP/1.0");
  }
}

// Status, body and result code for every kind of answer that arrives.
TEST_F(NetworkTest, MapsAnswersToResultStatusBodyAndCode)
{
  struct Case {
    std::string answer;
    bool ok;
    int status;
    std::string body;
    int code;
  };
  const std::vector<Case> cases = {
      {NetRawServer::answer("200 OK", "{}"), true, 200, "{}", 0},
      {NetRawServer::answer("202 Accepted", "{\"publicURL\":\"u\"}"), true, 202, "{\"publicURL\":\"u\"}", 0},
      {NetRawServer::answer("201 Created", "c"), true, 201, "c", 1},
      {"HTTP/1.0 204 No Content\r\n\r\n", true, 204, "", 1},
      {NetRawServer::answer("302 Found", "moved", "Location: /elsewhere\r\n"), false, 302, "moved", 1},
      {NetRawServer::answer("404 Not Found", "no such object"), false, 404, "no such object", 2},
      {NetRawServer::answer("403 Forbidden", "f"), false, 403, "f", 3},
      {NetRawServer::answer("500 Internal Server Error", "boom"), false, 500, "boom", 4},
      {NetRawServer::answer("401 Unauthorized", "u"), false, 401, "u", 5},
      {NetRawServer::answer("503 Service Unavailable", "later"), false, 503, "later", 6},
      {NetRawServer::answer("418 I'm a teapot", "t"), false, 418, "t", 1},
      // Chunked transfer is decoded; a compressed encoding is handed back as it came.
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n", true, 200, "abcde", 0},
      {NetRawServer::answer("200 OK", std::string("\x1f\x8b\x08\x00", 4), "Content-Encoding: gzip\r\n"), true, 200,
       std::string("\x1f\x8b\x08\x00", 4), 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.answer.substr(0, c.answer.find('\r')));
    NetRawServer server(NetRawServer::Mode::Answer, c.answer);
    const Reply r = call(server.url("/x"), "GET");
    EXPECT_EQ(r.ok, c.ok);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, c.body);
    EXPECT_EQ(Network::statusToResult(r.status), c.code);
    EXPECT_EQ(server.requestCount(), 1u);  // no redirect followed
  }
}

TEST(NetworkStatusToResult, FoldsEveryStatusIntoTheSmallCodes)
{
  const std::vector<std::pair<int, int>> table = {
      {200, 0}, {202, 0}, {404, 2}, {403, 3}, {500, 4}, {401, 5}, {503, 6},
      {0, 1},   {201, 1}, {204, 1}, {301, 1}, {400, 1}, {502, 1}, {-1, 1},
  };
  for (const auto &[status, code] : table)
    EXPECT_EQ(Network::statusToResult(status), code) << status;
}

// Missing answers: 500 before the request was on its way, 0 once the connection stood.
TEST_F(NetworkTest, MissingAnswerGives500BeforeSendingAnd0After)
{
  Network::setTestOptions({.testCaFile = {}, .silenceLimit = 400ms, .maxBodySize = 1000});
  struct Case {
    const char *name;
    NetRawServer::Mode mode;
    std::string answer;
    int status;
    std::string upload = {};  // sent with POST when not empty
  };
  const std::vector<Case> cases = {
      {"closed without a word", NetRawServer::Mode::Close, "", 0},
      {"closed after a whole upload", NetRawServer::Mode::Close, "", 0, "part bytes"},
      {"silent server", NetRawServer::Mode::Stall, "", 0},
      {"no status line", NetRawServer::Mode::Answer, "HELLO THERE\r\n\r\n", 0},
      {"cut-off body", NetRawServer::Mode::Answer, "HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\nonly a part", 0},
      {"body over the cap", NetRawServer::Mode::Answer, NetRawServer::answer("200 OK", std::string(2000, 'x')), 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    NetRawServer server(c.mode, c.answer);
    const auto start = std::chrono::steady_clock::now();
    const Reply r =
        c.upload.empty() ? call(server.url("/x"), "GET") : call(server.url("/x"), "POST", {}, c.upload, "text/plain");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(Network::statusToResult(r.status), 1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  }

  const Reply refused = call("http://127.0.0.1:" + std::to_string(NetRawServer::refusedPort()) + "/x", "GET");
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.status, 500);
  EXPECT_EQ(Network::statusToResult(refused.status), 4);
}

// An upload that never got through counts as a failed send (500, which the sharing engine
// retries after a pause), however libcurl happens to notice it: on writing, on reading,
// or by the silence limit while the peer reads nothing.
TEST_F(NetworkTest, UploadThatCannotBeSentGives500)
{
  Network::setTestOptions({.testCaFile = {}, .silenceLimit = 400ms, .maxBodySize = Network::kMaxBodySize});
  // Larger than what the loopback socket buffers can hold, so it cannot all be sent.
  const std::string part(32 << 20, 'p');
  struct Case {
    const char *name;
    NetRawServer::Mode mode;
  };
  const std::vector<Case> cases = {
      {"connection reset", NetRawServer::Mode::Reset},
      {"peer reads nothing", NetRawServer::Mode::Deaf},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    NetRawServer server(c.mode);
    const Reply r = call(server.url("/store/a/b"), "POST", {}, part, "application/octet-stream");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(Network::statusToResult(r.status), 4);
  }
}

// The limit is on silence, not on the whole exchange: a slow but steady answer completes.
TEST_F(NetworkTest, SlowSteadyAnswerOutlastsTheSilenceLimit)
{
  // Pieces every 150 ms, about 3 s in all: ten times the gap is left for a loaded machine.
  Network::setTestOptions({.testCaFile = {}, .silenceLimit = 1500ms, .maxBodySize = Network::kMaxBodySize});
  const std::string body(60, 'b');
  NetRawServer server(NetRawServer::Mode::Answer, NetRawServer::answer("200 OK", body), 5, 150ms);
  const auto start = std::chrono::steady_clock::now();
  const Reply r = call(server.url("/slow"), "GET");
  EXPECT_GT(std::chrono::steady_clock::now() - start, 1500ms);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.body, body);
}

// A stop test ends a transfer that the server holds, wherever it holds it, long before the
// silence limit would: the share being cancelled at quit must not wait out a stalled hub.
TEST_F(NetworkTest, AStopTestEndsAStalledTransferAtOnce)
{
  Network::setTestOptions({.testCaFile = {}, .silenceLimit = 60s, .maxBodySize = Network::kMaxBodySize});
  // Larger than what the loopback socket buffers can hold: the upload itself stalls.
  const std::string bigPart(32 << 20, 'p');
  struct Case {
    const char *name;
    NetRawServer::Mode mode;
    std::string answer;  // what the server sends before it falls silent
    std::string upload;  // sent with POST when not empty
    int status;
  };
  const std::vector<Case> cases = {
      {"silent after the request", NetRawServer::Mode::Stall, "", "", 0},
      {"silent in the middle of the answer's body", NetRawServer::Mode::Stall,
       "HTTP/1.0 200 OK\r\nContent-Length: 1000\r\n\r\nthe first bytes", "", 0},
      {"reading nothing of an upload", NetRawServer::Mode::Deaf, "", bigPart, 500},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    NetRawServer server(c.mode, c.answer);
    std::atomic<bool> stop{false};
    Reply r;
    std::thread client([&] {
      const Network::StopScope scope([&stop] { return stop.load(); });
      r = c.upload.empty() ? call(server.url("/x"), "GET")
                           : call(server.url("/x"), "POST", {}, c.upload, "application/octet-stream");
    });
    // The transfer is under way once the server holds the connection (and, where it
    // reads, the whole request).
    EXPECT_TRUE(server.accepted());
    if (c.mode == NetRawServer::Mode::Stall) {
      EXPECT_NE(server.request(0), "");
    }
    const auto stopped = std::chrono::steady_clock::now();
    stop = true;
    client.join();
    // libcurl asks about once a second while nothing moves; the rest is room for a loaded
    // machine, still far below the silence limit.
    EXPECT_LT(std::chrono::steady_clock::now() - stopped, 5s);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.status, c.status);
  }
}

// A request made while the stop test already answers true sends nothing; once the scope
// has ended the thread's requests run as before.
TEST_F(NetworkTest, AStopTestThatAlreadyAnswersTrueSendsNothing)
{
  NetRawServer server(NetRawServer::Mode::Answer, NetRawServer::answer("200 OK", "{}"));
  {
    const Network::StopScope outer([] { return false; });
    {
      const Network::StopScope inner([] { return true; });
      const Reply r = call(server.url("/x"), "POST", {}, "abc", "text/plain");
      EXPECT_FALSE(r.ok);
      EXPECT_EQ(r.status, 500);
      EXPECT_FALSE(server.accepted(0, 300ms));
    }
    EXPECT_TRUE(call(server.url("/outer"), "GET").ok);
  }
  EXPECT_TRUE(call(server.url("/after"), "GET").ok);
  EXPECT_EQ(server.requestCount(), 2u);
}

// The program's quit ends every request of every thread, also one made without a stop
// scope (a sign-in worker's): a transfer the server holds ends within about a second, and
// a request made after that sends nothing.
TEST_F(NetworkTest, TheQuitEndsEveryThreadsRequestsStopScopeOrNot)
{
  struct QuitReset {
    ~QuitReset() { inkory::ProcessQuit::resetForTests(); }
  } reset;
  Network::setTestOptions({.testCaFile = {}, .silenceLimit = 60s, .maxBodySize = Network::kMaxBodySize});
  NetRawServer server(NetRawServer::Mode::Stall, "");
  Reply held;
  std::thread worker([&] { held = call(server.url("/hub_info"), "GET"); });
  EXPECT_TRUE(server.accepted());
  EXPECT_NE(server.request(0), "");
  const auto quit = std::chrono::steady_clock::now();
  inkory::ProcessQuit::begin();
  worker.join();
  EXPECT_LT(std::chrono::steady_clock::now() - quit, 5s);
  EXPECT_FALSE(held.ok);
  EXPECT_EQ(held.status, 0);

  NetRawServer later(NetRawServer::Mode::Answer, NetRawServer::answer("200 OK", "{}"));
  const Reply refused = call(later.url("/x"), "GET");
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.status, 500);
  EXPECT_FALSE(later.accepted(0, 300ms));
}

// Text that would end a header line early never reaches the wire.
TEST_F(NetworkTest, RefusesLineBreaksInHeadersMethodAndUrl)
{
  struct Case {
    const char *name;
    std::string path;
    std::string method;
    std::vector<std::string> lines;
    std::string contentType;
  };
  const std::vector<Case> cases = {
      {"CR LF in a header line", "/x", "GET", {"Authorization: bearer a\r\nX-Evil: 1"}, ""},
      {"LF in a header line", "/x", "GET", {"A: 1\nB: 2"}, ""},
      {"NUL in a header line", "/x", "GET", {std::string("A: 1\0B", 6)}, ""},
      {"CR LF in the content type", "/x", "POST", {}, "text/plain\r\nX-Evil: 1"},
      {"method with a blank", "/x", "GET /y HTTP/1.0\r\n", {}, ""},
      {"empty method", "/x", "", {}, ""},
      {"CR LF in the URL", "/x\r\nX-Evil: 1", "GET", {}, ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    NetRawServer server(NetRawServer::Mode::Answer, NetRawServer::answer("200 OK", "{}"));
    const Reply r = call(server.url(c.path), c.method, c.lines, "abc", c.contentType);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(server.request(0, 300ms), "");
  }
}

TEST_F(NetworkTest, OnlyHttpAndHttpsAreSpoken)
{
  NetRawServer server(NetRawServer::Mode::Answer, NetRawServer::answer("200 OK", "{}"));
  for (const std::string scheme : {"ftp", "gopher", "file", "dict"}) {
    SCOPED_TRACE(scheme);
    const Reply r = call(scheme + "://127.0.0.1:" + std::to_string(server.port()) + "/x", "GET");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.status, 500);
  }
  EXPECT_EQ(server.request(0, 300ms), "");
}

// Proxy variables of the environment are ignored: the request goes straight to the host.
TEST_F(NetworkTest, IgnoresProxyVariables)
{
  NetRawServer proxy(NetRawServer::Mode::Answer, NetRawServer::answer("200 OK", "from proxy"));
  NetRawServer target(NetRawServer::Mode::Answer, NetRawServer::answer("200 OK", "direct"));
  const std::vector<const char *> names = {"http_proxy",  "HTTP_PROXY", "https_proxy",
                                           "HTTPS_PROXY", "all_proxy",  "ALL_PROXY"};
  for (const char *name : names)
    setenv(name, proxy.url("").c_str(), 1);
  unsetenv("no_proxy");
  unsetenv("NO_PROXY");
  const Reply r = call(target.url("/x"), "GET");
  for (const char *name : names)
    unsetenv(name);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.body, "direct");
  EXPECT_EQ(proxy.request(0, 300ms), "");
}

}  // namespace
