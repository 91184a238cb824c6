// Uploads of 2 MiB objects to the local test hub over loopback by 4 parallel clients:
// through the hub client (one libcurl handle and connection per request), beside the same
// uploads made by the plain curl command, reported as a ratio at the end.
#include "identity/gaia_hub.h"

#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// Declared here so that posix_spawnp can hand the benchmark's own environment on to each curl
// process.
extern char **environ;

namespace {

constexpr int kClients = 4;
// 2 << 20 is 2,097,152 bytes, the 2 MiB object size used by both benchmarks and by the final MB/s
// figures.
constexpr size_t kObjectSize = size_t(2) << 20;

// One hub process and one hub client, shared by all benchmark threads of both benchmarks.
struct Hub {
  QProcess node;
  std::string url;
  inkory::GaiaHub client;
  std::string bodyFile;
};

// Set by startHub before any step that can fail, so stopHub also cleans up after a partial start;
// null only when no start was tried.
Hub *hub = nullptr;

bool startHub()
{
  hub = new Hub;
  hub->node.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  hub->node.start("node", {QString(INKORY_SOURCE_DIR) + "/tests/peers/gaia-hub.js", "--lifetime", "1800"});
  if (!hub->node.waitForStarted(10000))
    return false;
  // The hub announces its port on its first output line; each wait for more output may take up to
  // 30 s.
  while (!hub->node.canReadLine())
    if (!hub->node.waitForReadyRead(30000))
      return false;
  const QByteArray line = hub->node.readLine().trimmed();
  if (!line.startsWith("PORT "))
    return false;
  hub->url = "http://127.0.0.1:" + line.mid(5).toStdString();
  hub->client.setPrivateKey(inkory::Crypto::generatePrivateKey());
  hub->client.setHost(hub->url);
  if (!hub->client.connect())
    return false;
  // The process id keeps the body files of runs at the same time apart.
  hub->bodyFile = "/tmp/inkory-upload-bench-" + std::to_string(getpid()) + ".bin";
  // Only curl reads this file; the hub client uploads its own random bytes of the same size.
  std::ofstream(hub->bodyFile, std::ios::binary) << inkory::Crypto::randomBytes(kObjectSize);
  return true;
}

void stopHub()
{
  if (!hub)
    return;
  std::remove(hub->bodyFile.c_str());
  // Closing the hub's input comes first; if it has not ended within 5 s it is terminated and given
  // another 5 s.
  hub->node.closeWriteChannel();
  if (!hub->node.waitForFinished(5000)) {
    hub->node.terminate();
    hub->node.waitForFinished(5000);
  }
  delete hub;
  hub = nullptr;
}

void BM_UploadHubClient(benchmark::State &state)
{
  const std::string content = inkory::Crypto::randomBytes(kObjectSize);
  // Each thread has its own object name, so the 4 threads never write the same object; each
  // iteration overwrites that thread's object.
  const std::string name = "bench-client-" + std::to_string(state.thread_index());
  for (auto _ : state) {
    std::string publicURL;
    if (hub->client.putFile(name, content, publicURL) != 0) {
      state.SkipWithError("upload refused");
      break;
    }
  }
  // Items are uploads and bytes are uploads times 2 MiB, so items_per_second is the upload rate
  // main compares.
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * int64_t(kObjectSize));
}

// The same upload by the curl command line tool, started once per upload: HTTP/1.0 and
// no Expect header, as the hub client sends it.
void BM_UploadCurlCommand(benchmark::State &state)
{
  const std::string name = "bench-curl-" + std::to_string(state.thread_index());
  std::vector<std::string> args = {"curl",
                                   "-s",
                                   "-f",
                                   "-o",
                                   "/dev/null",
                                   "--noproxy",
                                   "*",
                                   "--http1.0",
                                   "-H",
                                   "Expect:",
                                   "-H",
                                   "Authorization: bearer " + hub->client.token(),
                                   "-H",
                                   "Content-Type: application/octet-stream",
                                   "--data-binary",
                                   "@" + hub->bodyFile,
                                   hub->client.getFileURL(name, true)};
  // argv points into the strings of args, which must stay alive and unchanged while curl is
  // started; both are built once, outside the timed loop.
  std::vector<char *> argv;
  for (auto &a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto _ : state) {
    pid_t pid = -1;
    int status = 0;
    // A failed spawn or wait, an abnormal end, or a nonzero exit (with -f also an HTTP error) ends
    // this thread's run as an error.
    if (posix_spawnp(&pid, "curl", nullptr, nullptr, argv.data(), environ) != 0 || waitpid(pid, &status, 0) != pid ||
        !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("curl upload failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * int64_t(kObjectSize));
}

// UseRealTime measures wall-clock time across the 4 threads, so the rate is the parallel
// throughput.
BENCHMARK(BM_UploadHubClient)->Threads(kClients)->UseRealTime()->MinTime(3.0);
BENCHMARK(BM_UploadCurlCommand)->Threads(kClients)->UseRealTime()->MinTime(3.0);

// Console output plus the uploads per second of each run, for the closing ratio.
class RatioReporter : public benchmark::ConsoleReporter {
public:
  void ReportRuns(const std::vector<Run> &runs) override
  {
    ConsoleReporter::ReportRuns(runs);
    for (const auto &run : runs) {
      const auto it = run.counters.find("items_per_second");
      if (it != run.counters.end())
        rates[run.benchmark_name()] = it->second.value;
    }
  }
  // Keyed by the full run name, which carries suffixes beyond the function name; main therefore
  // matches by prefix.
  std::map<std::string, double> rates;
};

}  // namespace

int main(int argc, char **argv)
{
  benchmark::Initialize(&argc, argv);
  // Initialize runs first so that benchmark flags are removed from argv before anything else reads
  // them.
  if (!startHub()) {
    std::fprintf(stderr, "the local Gaia hub (node tests/peers/gaia-hub.js) did not start\n");
    stopHub();
    return 1;
  }
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  double client = 0, command = 0;
  for (const auto &[name, rate] : reporter.rates) {
    // rfind with position 0 only matches at the start, making it a prefix test.
    if (name.rfind("BM_UploadHubClient", 0) == 0)
      client = rate;
    if (name.rfind("BM_UploadCurlCommand", 0) == 0)
      command = rate;
  }
  // For example, 10 uploads/s gives 10 × 2,097,152 / 1e6 ≈ 20.97 MB/s; nothing is printed if
  // either run failed or reported no rate.
  if (client > 0 && command > 0)
    std::printf(
        "2 MiB uploads, %d clients: hub client %.1f/s (%.1f MB/s), curl command "
        "%.1f/s (%.1f MB/s), ratio %.2f\n",
        kClients, client, client * kObjectSize / 1e6, command, command * kObjectSize / 1e6, client / command);
  stopHub();
  benchmark::Shutdown();
  return 0;
}
