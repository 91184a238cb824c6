#include "identity/network.h"

#include "platform/process_quit.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <mutex>

namespace inkory {
namespace {

// The client's fixed agent text; no peer relies on it.
constexpr const char *kUserAgent = "User-Agent: OstrelInkory/1.0";

std::mutex testOptionsMutex;
Network::TestOptions testOptions;

Network::TestOptions currentOptions()
{
  std::lock_guard lock(testOptionsMutex);
  return testOptions;
}

// The stop test of the innermost StopScope of this thread; empty outside any.
thread_local std::function<bool()> threadStopTest;

struct Transfer {
  std::string body;
  std::size_t maxBody = Network::kMaxBodySize;
  std::chrono::milliseconds silenceLimit = Network::kSilenceLimit;
  std::chrono::steady_clock::time_point lastActivity = std::chrono::steady_clock::now();
  curl_off_t lastUp = 0;
  curl_off_t lastDown = 0;
  const std::function<bool()> *stop = nullptr;

  void touch() { lastActivity = std::chrono::steady_clock::now(); }
};

size_t onBody(char *data, size_t size, size_t count, void *user)
{
  auto *t = static_cast<Transfer *>(user);
  const size_t n = size * count;
  t->touch();
  if (t->body.size() + n > t->maxBody) {
    return 0;  // makes libcurl stop with a write error
  }
  t->body.append(data, n);
  return n;
}

size_t onHeader(char *, size_t size, size_t count, void *user)
{
  static_cast<Transfer *>(user)->touch();
  return size * count;
}

// Ends the transfer after a silence, not after a total time: a slow but steady upload of
// a large part must not be cut off. libcurl calls this at least about once a second even
// while nothing moves, which bounds how long a stop request waits.
int onProgress(void *user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow)
{
  auto *t = static_cast<Transfer *>(user);
  if (ProcessQuit::underWay() || (t->stop && (*t->stop)()))
    return 1;
  if (ulnow != t->lastUp || dlnow != t->lastDown) {
    t->lastUp = ulnow;
    t->lastDown = dlnow;
    t->touch();
  }
  if (std::chrono::steady_clock::now() - t->lastActivity > t->silenceLimit) {
    return 1;
  }
  return 0;
}

bool hasLineBreakOrNul(const std::string &s)
{
  return s.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
}

// A method goes on the request line as it is, so it must be a plain token.
bool isToken(const std::string &s)
{
  return !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char c) {
    return c > 32 && c < 127 && c != '(' && c != ')' && c != '<' && c != '>' && c != '@' && c != ',' && c != ';' &&
           c != ':' && c != '\\' && c != '"' && c != '/' && c != '[' && c != ']' && c != '?' && c != '=' && c != '{' &&
           c != '}';
  });
}

struct SlistDeleter {
  void operator()(curl_slist *l) const { curl_slist_free_all(l); }
};
struct EasyDeleter {
  void operator()(CURL *c) const { curl_easy_cleanup(c); }
};

}  // namespace

void Network::globalInit()
{
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

Network::StopScope::StopScope(std::function<bool()> stop) : previous_(std::move(threadStopTest))
{
  threadStopTest = std::move(stop);
}

Network::StopScope::~StopScope()
{
  threadStopTest = std::move(previous_);
}

void Network::setTestOptions(const TestOptions &options)
{
  std::lock_guard lock(testOptionsMutex);
  testOptions = options;
}

void Network::resetTestOptions()
{
  setTestOptions(TestOptions{});
}

bool Network::isSecureOrLoopbackURL(const std::string &url)
{
  if (hasLineBreakOrNul(url))
    return false;
  CURLU *parsed = curl_url();
  if (!parsed)
    return false;
  char *scheme = nullptr;
  char *host = nullptr;
  bool ok = curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
            curl_url_get(parsed, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
            curl_url_get(parsed, CURLUPART_HOST, &host, 0) == CURLUE_OK && host && *host;
  if (ok) {
    const std::string s(scheme), h(host);
    ok = s == "https" || (s == "http" && (h == "127.0.0.1" || h == "localhost" || h == "[::1]"));
  }
  curl_free(scheme);
  curl_free(host);
  curl_url_cleanup(parsed);
  return ok;
}

int Network::statusToResult(int status)
{
  switch (status) {
  case 200:
  case 202:
    return 0;
  case 404:
    return 2;
  case 403:
    return 3;
  case 500:
    return 4;
  case 401:
    return 5;
  case 503:
    return 6;
  default:
    return 1;
  }
}

bool Network::request(const std::string &url, int &status, std::string &body,
                      const std::vector<std::string> &headerLines, const std::string &method,
                      const std::string &content, const std::string &contentType)
{
  status = 500;
  body.clear();

  // A line break in a header, the method or the URL would let the caller's text write
  // further headers or a second request.
  if (!isToken(method) || hasLineBreakOrNul(url) || hasLineBreakOrNul(contentType))
    return false;
  for (const auto &line : headerLines)
    if (hasLineBreakOrNul(line))
      return false;

  // Held for the whole call: a scope cannot end on this thread while the call runs.
  const std::function<bool()> *stop = threadStopTest ? &threadStopTest : nullptr;
  if (ProcessQuit::underWay() || (stop && (*stop)()))
    return false;

  globalInit();
  std::unique_ptr<CURL, EasyDeleter> curl(curl_easy_init());
  if (!curl)
    return false;
  CURL *c = curl.get();

  const TestOptions options = currentOptions();
  Transfer transfer;
  transfer.maxBody = options.maxBodySize;
  transfer.silenceLimit = options.silenceLimit;
  transfer.stop = stop;

  const bool post = method == "POST";
  const bool sendBody = post && !content.empty();

  // The client's own headers come first, then the caller's lines in their order; the
  // empty "Name:" entries stop libcurl from adding headers of its own.
  std::unique_ptr<curl_slist, SlistDeleter> headers;
  auto add = [&headers](const std::string &line) {
    curl_slist *next = curl_slist_append(headers.get(), line.c_str());
    if (!next)
      return false;
    (void)headers.release();
    headers.reset(next);
    return true;
  };
  bool ok =
      add("Connection: keep-alive") && add("Keep-Alive: 300") && add(kUserAgent) && add("Accept:") && add("Expect:");
  if (sendBody) {
    ok = ok && add("Content-Length: " + std::to_string(content.size()));
    ok = ok && add(contentType.empty() ? std::string("Content-Type:") : "Content-Type: " + contentType);
  } else {
    ok = ok && add("Content-Length:") && add("Content-Type:");
  }
  for (const auto &line : headerLines)
    ok = ok && add(line);
  if (!ok)
    return false;

  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PATH_AS_IS, 1L);  // the path goes out as given, "/../" included
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_0);
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_PROXY, "");  // never a proxy, whatever the environment says
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_FRESH_CONNECT, 1L);
  curl_easy_setopt(c, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
#ifdef _WIN32
  curl_easy_setopt(c, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
#endif
  if (!options.testCaFile.empty())
    curl_easy_setopt(c, CURLOPT_CAINFO, options.testCaFile.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, onProgress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &transfer);

  if (post) {
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(content.size()));
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, content.data());
  } else if (method != "GET") {
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
  }

  const CURLcode rc = curl_easy_perform(c);

  long code = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &code);
  curl_off_t pretransfer = 0;
  curl_easy_getinfo(c, CURLINFO_PRETRANSFER_TIME_T, &pretransfer);
  curl_off_t uploaded = 0;
  curl_easy_getinfo(c, CURLINFO_SIZE_UPLOAD_T, &uploaded);

  if (rc == CURLE_OK) {
    status = static_cast<int>(code);
    body = std::move(transfer.body);
    return status < 300;
  }
  // No complete answer. Until the whole request was on its way (connect, TLS, sending the
  // head and every byte of the body) the status is 500; after that a missing or cut-off
  // answer is 0, so that a truncated body is never taken for a success. libcurl may notice
  // a dropped upload while reading, hence the byte count rather than the error code alone.
  const bool sent =
      pretransfer > 0 && rc != CURLE_SEND_ERROR && (!sendBody || uploaded == static_cast<curl_off_t>(content.size()));
  status = sent ? 0 : 500;
  return false;
}

}  // namespace inkory
