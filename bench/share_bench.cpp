// Whole shares through the sharing engine against the local Gaia hub on loopback, the way
// the program starts them (a signed-in manager without options, a short link, a request
// per file), beside a plain parallel upload of the same bytes by libcurl (4 threads, one
// keep-alive connection each, 2 MiB objects) and the single-thread AES-256-CBC + SHA-256
// rate of a 2 MiB part, all measured in the same run. For each share it also reports the
// peak resident memory above what the process held just before the share.
//
// Goals: a share of an incompressible file runs at least half as fast as the plain
// upload, and its parts are streamed, so that its memory stays under 64 MiB above idle
// whatever the file size. Each goal prints PASS or MISS; a miss does not fail the run.
// Compressible and probed files are reported without a goal.
//
// Each measurement runs in a fresh child process (see isolated()) on the main thread of
// that process, which is also the main thread the share's notifications go to; the
// parent only writes the files, starts the hub and prints. Everything lives in a private
// folder of its own under /tmp, removed at the end; the hub process ends when this
// program closes its input.
//
// Usage: share_bench [part of a file name ...] runs only the cases whose file names
// hold one of the arguments (random-64.zip, random-512.zip, text-64.txt, random-64.bin).
#include "identity/crypto.h"
#include "identity/gaia_hub.h"
#include "identity/network.h"
#include "platform/private_files.h"
#include "platform/user_secret_box.h"
#include "sharing/kx_manager.h"
#include "sharing/kx_share_request.h"
#include "sharing/kx_state_file.h"
#include "support/manual_main_thread.h"

#include <curl/curl.h>

#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char **environ;

namespace {

using namespace inkory;
namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;

constexpr std::int64_t kMiB = std::int64_t(1) << 20;
constexpr std::int64_t kPlainObject = 2 * kMiB;
constexpr int kPlainConnections = 4;
constexpr double kMemoryGoalMiB = 64;
constexpr double kRateGoal = 0.5;

// Set by an interrupt, a hang-up or a termination request: the run stops at the next
// chance and still removes its folder. The handlers do not restart system calls, so a
// wait for a measurement ends at once.
volatile std::sig_atomic_t g_stop = 0;

void onStopSignal(int)
{
  g_stop = 1;
}

void installStopHandlers()
{
  struct sigaction action {};
  action.sa_handler = onStopSignal;
  sigemptyset(&action.sa_mask);
  for (int signal : {SIGINT, SIGTERM, SIGHUP})
    sigaction(signal, &action, nullptr);
  // A reader that goes away (| head) must not end the run before its clean-up.
  std::signal(SIGPIPE, SIG_IGN);
}

double secondsSince(Steady::time_point start)
{
  return std::chrono::duration<double>(Steady::now() - start).count();
}

double megabytesPerSecond(std::int64_t bytes, double seconds)
{
  return seconds > 0 ? double(bytes) / seconds / 1e6 : 0;
}

// ---- the local hub ----

// tests/peers/gaia-hub.js under node, on a free loopback port. It exits when its input
// closes, and after its lifetime in any case.
class HubProcess {
public:
  ~HubProcess() { stop(); }

  bool start()
  {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0)
      return false;
    if (pipe2(out, O_CLOEXEC) != 0) {
      close(in[0]);
      close(in[1]);
      return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::string script = INKORY_SOURCE_DIR "/tests/peers/gaia-hub.js";
    std::string node = "node", flag = "--lifetime", lifetime = "900";
    char *argv[] = {node.data(), script.data(), flag.data(), lifetime.data(), nullptr};
    const int spawned = posix_spawnp(&pid_, "node", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    input_ = in[1];
    output_ = out[0];
    if (spawned != 0) {
      pid_ = -1;
      return false;
    }
    // The first line is "PORT <n>".
    std::string line;
    const auto deadline = Steady::now() + std::chrono::seconds(30);
    while (line.find('\n') == std::string::npos) {
      pollfd p{output_, POLLIN, 0};
      const int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Steady::now()).count());
      if (left <= 0 || poll(&p, 1, left) <= 0)
        return false;
      char buffer[256];
      const ssize_t n = read(output_, buffer, sizeof buffer);
      if (n <= 0)
        return false;
      line.append(buffer, std::size_t(n));
    }
    if (line.rfind("PORT ", 0) != 0)
      return false;
    url_ = "http://127.0.0.1:" + line.substr(5, line.find('\n') - 5);
    return true;
  }

  void stop()
  {
    if (input_ >= 0)
      close(input_);
    input_ = -1;
    if (pid_ > 0) {
      int status = 0;
      const auto deadline = Steady::now() + std::chrono::seconds(5);
      while (waitpid(pid_, &status, WNOHANG) == 0) {
        if (Steady::now() > deadline) {
          kill(pid_, SIGTERM);
          waitpid(pid_, &status, 0);
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      pid_ = -1;
    }
    if (output_ >= 0)
      close(output_);
    output_ = -1;
  }

  const std::string &url() const { return url_; }
  pid_t pid() const { return pid_; }

  // Forgets every stored object, so that the hub's memory does not grow from case to case.
  bool reset() const
  {
    int status = 0;
    std::string body;
    return Network::request(url_ + "/_control/reset", status, body, {}, "POST", "{}", "application/json");
  }

private:
  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
  std::string url_;
};

// ---- the private work folder ----

class WorkFolder {
public:
  WorkFolder()
  {
    char pattern[] = "/tmp/inkory-share-bench-XXXXXX";
    if (mkdtemp(pattern))
      path_ = std::string(pattern) + "/";
  }
  ~WorkFolder()
  {
    if (path_.empty())
      return;
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const std::string &path() const { return path_; }

private:
  std::string path_;
};

// Writes size bytes made by fill(piece, count) in pieces, so that no whole file is ever held.
template <class Fill>
bool writeFile(const std::string &path, std::int64_t size, Fill fill)
{
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::string piece;
  for (std::int64_t done = 0; done < size && out && !g_stop;) {
    const std::int64_t n = std::min<std::int64_t>(8 * kMiB, size - done);
    fill(piece, std::size_t(n));
    out.write(piece.data(), std::streamsize(n));
    done += n;
  }
  out.close();
  return out && !g_stop;
}

bool writeRandomFile(const std::string &path, std::int64_t size)
{
  return writeFile(path, size, [](std::string &piece, std::size_t n) { piece = Crypto::randomBytes(int(n)); });
}

// Words drawn from a small vocabulary into lines: text that deflate shrinks a few times
// over, not the hundredfold of one repeated line.
bool writeTextFile(const std::string &path, std::int64_t size)
{
  static const char *const words[] = {"annotation", "layer", "arrow",  "the",      "of",     "image", "blur",
                                      "highlight",  "and",   "text",   "region",   "shape",  "share", "private",
                                      "a",          "to",    "marker", "in",       "colour", "brush", "outline",
                                      "crop",       "width", "height", "document", "note",   "is"};
  std::uint64_t state = 0x9E3779B97F4A7C15ull;
  auto next = [&state] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  return writeFile(path, size, [&](std::string &piece, std::size_t n) {
    piece.clear();
    int inLine = 0;
    while (piece.size() < n) {
      const std::uint64_t r = next();
      piece += words[r % (sizeof words / sizeof *words)];
      if (++inLine == 12 || (r >> 32) % 29 == 0) {
        piece += (r >> 40) % 3 == 0 ? ".\n" : "\n";
        inLine = 0;
      } else {
        piece += (r >> 48) % 11 == 0 ? ", " : " ";
      }
    }
    piece.resize(n);
  });
}

// ---- memory ----

std::int64_t statusKiB(const char *field)
{
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::size_t length = std::strlen(field);
  while (std::getline(status, line))
    if (line.compare(0, length, field) == 0 && line.size() > length && line[length] == ':')
      return std::atoll(line.c_str() + length + 1);
  return -1;
}

// CPU seconds (user + system) of this process, all threads.
double ownCpuSeconds()
{
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval &t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// CPU seconds of another process of ours (the hub), from /proc; 0 when it cannot be read.
double processCpuSeconds(pid_t pid)
{
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  std::getline(stat, text);
  // The name in parentheses may hold blanks: the fields are counted after its ")".
  const auto close = text.rfind(')');
  if (close == std::string::npos)
    return 0;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  double ticks = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i)
    if (i == 14 || i == 15)
      ticks += std::atof(field.c_str());
  return ticks / double(sysconf(_SC_CLK_TCK));
}

// CPU used by this process and by the hub while it lives.
class CpuUse {
public:
  explicit CpuUse(pid_t hub) : hub_(hub), own_(ownCpuSeconds()), hubStart_(processCpuSeconds(hub)) {}
  double own() const { return ownCpuSeconds() - own_; }
  double hub() const { return processCpuSeconds(hub_) - hubStart_; }

private:
  pid_t hub_;
  double own_;
  double hubStart_;
};

// Resets the kernel's high-water mark of this process to its present resident size; false
// when the kernel refuses.
bool canResetPeak()
{
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5" << std::flush;
  return bool(clear);
}

// The highest resident size while it lives, in MiB above the size when it started: the
// kernel's high-water mark, reset at the start, and a sampling thread beside it in case
// the kernel refuses the reset. Free heap memory goes back to the system before the idle
// size is read; what the allocator keeps anyway is why each measurement runs in a fresh
// process (see isolated()).
class PeakMemory {
public:
  PeakMemory()
  {
    malloc_trim(0);
    hwmReset_ = canResetPeak();
    idle_ = statusKiB("VmRSS");
    sampled_ = idle_;
    sampler_ = std::thread([this] {
      while (!stop_.load()) {
        sampled_ = std::max(sampled_.load(), statusKiB("VmRSS"));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
  }
  ~PeakMemory() { finish(); }

  // MiB above idle.
  double finish()
  {
    if (!stop_.exchange(true))
      sampler_.join();
    std::int64_t peak = std::max(sampled_.load(), statusKiB("VmRSS"));
    if (hwmReset_)
      peak = std::max(peak, statusKiB("VmHWM"));
    return double(peak - idle_) / 1024.0;
  }

private:
  bool hwmReset_ = false;
  std::int64_t idle_ = 0;
  std::atomic<std::int64_t> sampled_{0};
  std::atomic<bool> stop_{false};
  std::thread sampler_;
};

// ---- the AES + SHA-256 floor ----

// One thread: encrypt a 2 MiB part with the share's cipher and hash the result, for
// about a second.
double aesShaRate()
{
  const std::string key = [] {
    std::string hex;
    for (unsigned char c : Crypto::randomBytes(32)) {
      static const char digits[] = "0123456789abcdef";
      hex += digits[c >> 4];
      hex += digits[c & 15];
    }
    return hex;
  }();
  const std::string part = Crypto::randomBytes(int(2 * kMiB));
  std::string encrypted;
  std::int64_t bytes = 0;
  volatile unsigned char sink = 0;
  const auto start = Steady::now();
  while (secondsSince(start) < 1.0 && !g_stop) {
    if (!Crypto::encryptAES(key, part.data(), std::int32_t(part.size()), encrypted))
      return 0;
    sink = sink ^ std::uint8_t(Crypto::sha256(encrypted)[0]);
    bytes += std::int64_t(part.size());
  }
  return megabytesPerSecond(bytes, secondsSince(start));
}

// ---- the plain parallel upload ----

struct Outcome {
  bool ok = false;
  std::string error;
  double seconds = 0;
  double peakMiB = 0;
  double prepareSeconds = 0;  // shares only: share() to the first running notification
  double closingSeconds = 0;  // shares only: the last part's notification to the finished one
  double cpuSeconds = 0;      // this process
  double hubCpuSeconds = 0;   // the hub process
  int parts = 0;
  bool compressedCopy = false;  // shares only: the parts were cut from the compressed copy
};

size_t discardBody(char *, size_t size, size_t count, void *)
{
  return size * count;
}

// The file in 2 MiB objects by kPlainConnections threads, each with its own easy handle
// that keeps its connection, reading its objects from the file itself.
Outcome plainUpload(const std::string &path, std::int64_t size, const GaiaHub &hub, const std::string &prefix,
                    pid_t hubProcess)
{
  Outcome outcome;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    outcome.error = "cannot open " + path;
    return outcome;
  }
  const std::int64_t objects = (size + kPlainObject - 1) / kPlainObject;
  std::atomic<std::int64_t> next{0};
  std::atomic<bool> failed{false};
  std::string failure;
  std::mutex failureMutex;
  const std::string authorization = "Authorization: bearer " + hub.token();

  auto work = [&] {
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    curl_slist *headers = nullptr;
    headers = curl_slist_append(headers, authorization.c_str());
    headers = curl_slist_append(headers, "Content-Type: application/octet-stream");
    headers = curl_slist_append(headers, "Expect:");
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headerList(headers, curl_slist_free_all);
    std::vector<char> buffer(static_cast<std::size_t>(kPlainObject));
    auto fail = [&](const std::string &why) {
      std::lock_guard lock(failureMutex);
      if (failure.empty())
        failure = why;
      failed.store(true);
    };
    if (!curl || !headers)
      return fail("no curl handle");
    CURL *c = curl.get();
    curl_easy_setopt(c, CURLOPT_PROXY, "");
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, discardBody);
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    while (!failed.load()) {
      const std::int64_t index = next.fetch_add(1);
      if (index >= objects)
        return;
      const std::int64_t offset = index * kPlainObject;
      const std::int64_t length = std::min(kPlainObject, size - offset);
      if (pread(fd, buffer.data(), std::size_t(length), off_t(offset)) != ssize_t(length))
        return fail("short read");
      const std::string url = hub.getFileURL(prefix + std::to_string(index), true);
      curl_easy_setopt(c, CURLOPT_URL, url.c_str());
      curl_easy_setopt(c, CURLOPT_POSTFIELDS, buffer.data());
      curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(length));
      const CURLcode rc = curl_easy_perform(c);
      long code = 0;
      curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &code);
      if (rc != CURLE_OK || code != 202)
        return fail(rc != CURLE_OK ? curl_easy_strerror(rc) : "status " + std::to_string(code));
    }
  };

  PeakMemory memory;
  const CpuUse cpu(hubProcess);
  const auto start = Steady::now();
  std::vector<std::thread> threads;
  for (int i = 0; i < kPlainConnections; ++i)
    threads.emplace_back(work);
  for (auto &t : threads)
    t.join();
  outcome.seconds = secondsSince(start);
  outcome.cpuSeconds = cpu.own();
  outcome.hubCpuSeconds = cpu.hub();
  outcome.peakMiB = memory.finish();
  close(fd);
  outcome.parts = int(objects);
  outcome.ok = failure.empty();
  outcome.error = failure;
  return outcome;
}

// ---- the engine ----

// Seals behind a tag with a keyed XOR: the state file needs a box, not a secret here.
class XorSecretBox final : public UserSecretBox {
public:
  std::optional<std::string> seal(std::string_view plain) override
  {
    std::string sealed = "BENCHBOX";
    for (char c : plain)
      sealed += char(c ^ 0x5A);
    return sealed;
  }
  OpenResult open(std::string_view sealed, std::string &plain) override
  {
    if (sealed.substr(0, 8) != "BENCHBOX")
      return OpenResult::damaged;
    plain.clear();
    for (char c : sealed.substr(8))
      plain += char(c ^ 0x5A);
    return OpenResult::ok;
  }
};

class Engine {
public:
  Engine(const std::string &work, const std::string &hubURL)
  {
    mainThread_ = std::make_shared<test::ManualMainThread>();
    installMainThreadDispatcher(mainThread_);
    KXManagerContext context;
    context.settings.appOrigin = "https://inkory.bench";
    context.settings.redirectURI = "https://inkory.bench/redirect";
    context.settings.manifestURI = "https://inkory.bench/manifest.json";
    context.settings.shareLinkBase = "https://inkory.bench/#";
    context.settings.shortenerHubURL = hubURL;
    context.configFolder = work + "config/";
    context.tempFolder = work + "temp/";
    context.localStorageFolder = work + "Storage/";
    context.secretBox = std::make_shared<XorSecretBox>();
    fs::create_directories(context.configFolder);
    ensurePrivateFolder(context.tempFolder);
    manager_ = std::make_unique<KXManager>(KXManagerOptions{}, context);
    hubURL_ = hubURL;
  }

  ~Engine()
  {
    mainThread_->pumpUntil([] { return KXShareRequest::runningThreads() == 0; }, std::chrono::seconds(120));
    manager_.reset();
    installMainThreadDispatcher(nullptr);
  }

  // A state file for a new key on the hub, then prepare: ready, or why not.
  std::string signIn()
  {
    KXManagerInfoStorage info;
    info.version = KXShareVersion;
    info.privateKey = Crypto::privateKeyToHex(Crypto::generatePrivateKey());
    info.deviceID = "0B3E4C21";
    info.hubUrl = hubURL_;
    if (!writeInfoStorage(manager_->infoStorageName(), *manager_->context().secretBox, info))
      return "the state file cannot be written";
    const KXErrorKind result = manager_->prepare();
    if (result != kekNone || manager_->status() != kxmsReady)
      return "prepare: " + std::string(valueName(result));
    return {};
  }

  Outcome share(const std::string &path, pid_t hubProcess)
  {
    Outcome outcome;
    Steady::time_point start, running, lastPart, finished;
    bool sawRunning = false, sawLastPart = false, sawEnd = false;
    KXErrorKind error = kekNone;
    manager_->onUploadChange = [&](KXManager &, const std::shared_ptr<KXShareRequest> &r) {
      const KXShareState state = r->share().state();
      if (state == kssRunning && !sawRunning) {
        sawRunning = true;
        running = Steady::now();
      }
      if (state == kssRunning && !sawLastPart && r->file().getPartCount() > 0 &&
          r->file().getUploadedCount() == r->file().getPartCount()) {
        sawLastPart = true;
        lastPart = Steady::now();
      }
      if ((state == kssFinished || state == kssStoped) && !sawEnd) {
        sawEnd = true;
        finished = Steady::now();
        error = state == kssStoped && r->share().error() == kekNone ? kekUnknown : r->share().error();
      }
    };
    PeakMemory memory;
    const CpuUse cpu(hubProcess);
    start = Steady::now();
    auto request = KXShareRequest::create(*manager_, path);
    request->setEnableShortLinkGeneration(true);
    if (manager_->share(request) != 0) {
      outcome.error = "the manager refused the share";
      return outcome;
    }
    const bool ended =
        mainThread_->pumpUntil([] { return KXShareRequest::runningThreads() == 0; }, std::chrono::seconds(600));
    outcome.cpuSeconds = cpu.own();
    outcome.hubCpuSeconds = cpu.hub();
    outcome.peakMiB = memory.finish();
    manager_->onUploadChange = nullptr;
    if (!ended || !sawEnd) {
      outcome.error = "the share did not end";
      return outcome;
    }
    outcome.seconds = std::chrono::duration<double>(finished - start).count();
    outcome.prepareSeconds = sawRunning ? std::chrono::duration<double>(running - start).count() : 0;
    outcome.closingSeconds = sawLastPart ? std::chrono::duration<double>(finished - lastPart).count() : 0;
    outcome.parts = request->file().getPartCount();
    outcome.compressedCopy = !request->file().recipe().empty();
    if (error != kekNone || request->share().state() != kssFinished) {
      outcome.error = "stopped with " + std::string(valueName(error));
      return outcome;
    }
    if (request->file().getUploadedCount() != outcome.parts) {
      outcome.error = "finished with parts missing";
      return outcome;
    }
    std::error_code ignored;
    if (!fs::is_empty(manager_->context().tempFolder, ignored)) {
      outcome.error = "the share left files in its temporary folder";
      return outcome;
    }
    outcome.ok = true;
    return outcome;
  }

private:
  std::string hubURL_;
  std::shared_ptr<test::ManualMainThread> mainThread_;
  std::unique_ptr<KXManager> manager_;
};

// ---- one measurement per process ----

// Runs measure() in a child process of its own and hands its outcome back. Freed heap
// memory stays with the allocator (a thread arena keeps its top, whatever malloc_trim
// says), so a measurement after another would reuse what the one before freed and show
// less than it needs: each starts from a fresh copy of this process instead. The parent
// holds no other thread when it forks.
template <class Measure>
Outcome isolated(Measure measure)
{
  Outcome outcome;
  int channel[2];
  if (pipe2(channel, O_CLOEXEC) != 0) {
    outcome.error = "no pipe";
    return outcome;
  }
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    close(channel[0]);
    for (int signal : {SIGINT, SIGTERM, SIGHUP})
      std::signal(signal, SIG_DFL);
    const Outcome o = measure();
    const std::string text = std::to_string(o.ok) + ' ' + std::to_string(o.seconds) + ' ' + std::to_string(o.peakMiB) +
                             ' ' + std::to_string(o.prepareSeconds) + ' ' + std::to_string(o.closingSeconds) + ' ' +
                             std::to_string(o.cpuSeconds) + ' ' + std::to_string(o.hubCpuSeconds) + ' ' +
                             std::to_string(o.parts) + ' ' + std::to_string(o.compressedCopy) + '\n' + o.error;
    for (std::size_t done = 0; done < text.size();) {
      const ssize_t n = write(channel[1], text.data() + done, text.size() - done);
      if (n <= 0)
        break;
      done += std::size_t(n);
    }
    // No destructor of the parent's objects may run here (the work folder would go).
    std::fflush(nullptr);
    _exit(0);
  }
  close(channel[1]);
  if (child < 0) {
    close(channel[0]);
    outcome.error = "no child process";
    return outcome;
  }
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(channel[0], buffer, sizeof buffer);
    if (n > 0)
      text.append(buffer, std::size_t(n));
    else if (n < 0 && errno == EINTR && !g_stop)
      continue;
    else
      break;
  }
  close(channel[0]);
  if (g_stop)
    kill(child, SIGTERM);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (g_stop) {
    outcome.error = "stopped";
    return outcome;
  }
  std::istringstream in(text);
  int ok = 0, compressedCopy = 0;
  if (!(in >> ok >> outcome.seconds >> outcome.peakMiB >> outcome.prepareSeconds >> outcome.closingSeconds >>
        outcome.cpuSeconds >> outcome.hubCpuSeconds >> outcome.parts >> compressedCopy)) {
    outcome = Outcome{};
    outcome.error = "the measuring process ended without an answer";
    return outcome;
  }
  outcome.ok = ok != 0;
  outcome.compressedCopy = compressedCopy != 0;
  in.ignore(1);
  std::getline(in, outcome.error, '\0');
  return outcome;
}

// ---- the report ----

struct Case {
  std::string label;
  std::string file;
  std::int64_t size;
  bool withGoals;  // the plain upload beside it, and the two goals
  int runs;        // the median run counts; memory is the highest of all runs
};

struct Result {
  Case what;
  Outcome engine;
  Outcome plain;
};

// The run of median time (the first failure, if any), with the highest peak of all runs.
Outcome median(std::vector<Outcome> runs)
{
  double peak = 0;
  for (const Outcome &o : runs) {
    peak = std::max(peak, o.peakMiB);
    if (!o.ok)
      return o;
  }
  std::sort(runs.begin(), runs.end(), [](const Outcome &a, const Outcome &b) { return a.seconds < b.seconds; });
  Outcome chosen = runs[runs.size() / 2];
  chosen.peakMiB = peak;
  return chosen;
}

// One table row: rate, wall time, CPU of this process and of the hub, peak, parts, notes.
void printRow(const char *label, const char *who, const Outcome &o, std::int64_t bytes, const std::string &notes)
{
  if (!o.ok) {
    std::printf("%-20s %-6s FAILED: %s\n", label, who, o.error.c_str());
    return;
  }
  std::printf("%-20s %-6s %7.1f %7.2f %6.2f %7.2f %+8.1f %6d  %s\n", label, who, megabytesPerSecond(bytes, o.seconds),
              o.seconds, o.cpuSeconds, o.hubCpuSeconds, o.peakMiB, o.parts, notes.c_str());
}

std::string format(const char *pattern, double a, double b = 0)
{
  char text[128];
  std::snprintf(text, sizeof text, pattern, a, b);
  return text;
}

}  // namespace

int main(int argc, char **argv)
{
  installStopHandlers();
  Network::globalInit();
  std::setvbuf(stdout, nullptr, _IOLBF, 0);

  WorkFolder work;
  if (work.path().empty()) {
    std::fprintf(stderr, "no private work folder under /tmp\n");
    return 1;
  }
  HubProcess hub;
  if (!hub.start()) {
    std::fprintf(stderr, "the local Gaia hub (node tests/peers/gaia-hub.js) did not start\n");
    return 1;
  }

  std::vector<Case> cases = {
      {"64 MiB random .zip", "random-64.zip", 64 * kMiB, true, 5},
      {"512 MiB random .zip", "random-512.zip", 512 * kMiB, true, 3},
      {"64 MiB text .txt", "text-64.txt", 64 * kMiB, false, 1},
      {"64 MiB random .bin", "random-64.bin", 64 * kMiB, false, 1},
  };
  // Arguments, when given, keep only the cases whose file name holds one of them.
  if (argc > 1)
    cases.erase(std::remove_if(cases.begin(), cases.end(),
                               [&](const Case &c) {
                                 for (int i = 1; i < argc; ++i)
                                   if (c.file.find(argv[i]) != std::string::npos)
                                     return false;
                                 return true;
                               }),
                cases.end());
  const auto writing = Steady::now();
  for (const Case &c : cases) {
    const std::string path = work.path() + c.file;
    const bool written =
        c.file.find(".txt") != std::string::npos ? writeTextFile(path, c.size) : writeRandomFile(path, c.size);
    if (!written) {
      std::fprintf(stderr, "cannot write %s\n", path.c_str());
      return 1;
    }
  }
  cpu_set_t usable;
  CPU_ZERO(&usable);
  const int cpus = sched_getaffinity(0, sizeof usable, &usable) == 0 ? CPU_COUNT(&usable) : 0;
  std::printf("Share benchmark: local hub %s, files written in %.1f s, %d CPUs for this program and the hub\n",
              hub.url().c_str(), secondsSince(writing), cpus);

  const double floor = aesShaRate();
  if (g_stop)
    return 1;
  std::printf("AES-256-CBC + SHA-256 of a 2 MiB part, one thread: %.1f MB/s\n\n", floor);

  GaiaHub plainHub;
  plainHub.setPrivateKey(Crypto::generatePrivateKey());
  plainHub.setHost(hub.url());
  if (!plainHub.connect()) {
    std::fprintf(stderr, "the plain client cannot reach the hub\n");
    return 1;
  }

  // A manager signs in once in the parent, so that a failure shows before any measurement;
  // each share then runs with a manager of its own in its own process.
  {
    Engine engine(work.path(), hub.url());
    const std::string signInError = engine.signIn();
    if (!signInError.empty()) {
      std::fprintf(stderr, "the manager is not ready: %s\n", signInError.c_str());
      return 1;
    }
  }
  auto share = [&](const std::string &path) {
    Engine engine(work.path(), hub.url());
    const std::string signInError = engine.signIn();
    if (!signInError.empty()) {
      Outcome failed;
      failed.error = "the manager is not ready: " + signInError;
      return failed;
    }
    return engine.share(path, hub.pid());
  };

  std::printf(
      "wall: share() to the finished notification (plain: first to last object); cpu: CPU seconds of\n"
      "this process and of the hub meanwhile; peak: resident memory above idle (%s)\n\n",
      canResetPeak() ? "kernel high-water mark" : "VmRSS sampled every 5 ms");
  std::printf("%-20s %-6s %7s %7s %6s %7s %8s %6s\n", "case", "", "MB/s", "wall s", "cpu s", "hub cpu", "peak MiB",
              "parts");
  std::vector<Result> results;
  int round = 0;
  for (const Case &c : cases) {
    const std::string path = work.path() + c.file;
    std::vector<Outcome> engineRuns, plainRuns;
    // Engine and plain upload take turns, so that a slow moment of the machine does not
    // fall on one side only.
    for (int i = 0; i < c.runs; ++i) {
      hub.reset();
      engineRuns.push_back(isolated([&] { return share(path); }));
      if (c.withGoals) {
        hub.reset();
        const std::string prefix = "plain-" + std::to_string(round++) + "-";
        plainRuns.push_back(isolated([&] { return plainUpload(path, c.size, plainHub, prefix, hub.pid()); }));
      }
    }
    if (g_stop) {
      std::fprintf(stderr, "stopped\n");
      return 1;
    }
    hub.reset();
    Result r{c, median(engineRuns), c.withGoals ? median(plainRuns) : Outcome{}};
    results.push_back(r);
    std::string notes =
        format("first part at %.2f s, last part to finished %.3f s", r.engine.prepareSeconds, r.engine.closingSeconds);
    notes += r.engine.compressedCopy ? "; parts of the compressed copy" : "; parts of the file";
    if (c.runs > 1)
      notes += "; median of " + std::to_string(c.runs);
    printRow(c.label.c_str(), "engine", r.engine, c.size, notes);
    if (c.withGoals)
      printRow("", "plain", r.plain, c.size,
               format("%.0f MiB objects, %.0f keep-alive connections", double(kPlainObject / kMiB),
                      double(kPlainConnections)));
  }

  std::printf("\nGoals (engine at least %.0f %% of the plain upload; peak under %.0f MiB above idle):\n",
              kRateGoal * 100, kMemoryGoalMiB);
  for (const Result &r : results) {
    if (!r.what.withGoals)
      continue;
    if (!r.engine.ok || !r.plain.ok) {
      std::printf("MISS  %-20s rate: no comparison (%s)\n", r.what.label.c_str(),
                  (!r.engine.ok ? r.engine.error : r.plain.error).c_str());
    } else {
      const double engineRate = megabytesPerSecond(r.what.size, r.engine.seconds);
      const double plainRate = megabytesPerSecond(r.what.size, r.plain.seconds);
      const double ratio = engineRate / plainRate;
      std::printf("%s  %-20s rate: engine %.1f MB/s / plain %.1f MB/s = %.2f (floor AES+SHA %.1f MB/s)\n",
                  ratio >= kRateGoal ? "PASS" : "MISS", r.what.label.c_str(), engineRate, plainRate, ratio, floor);
    }
    if (!r.engine.ok)
      std::printf("MISS  %-20s memory: the share failed\n", r.what.label.c_str());
    else
      std::printf("%s  %-20s memory: peak +%.1f MiB above idle\n", r.engine.peakMiB < kMemoryGoalMiB ? "PASS" : "MISS",
                  r.what.label.c_str(), r.engine.peakMiB);
  }
  return 0;
}
