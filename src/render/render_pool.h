#pragma once
// The renderer's worker pool: a fixed set of threads, sized to the machine, that share out
// the rows of a blur or a pixelation. It is started by the first call to shared() and lives
// until the program exits, when its threads are joined; no thread is ever started per call.
//
// Threads: any thread may hand it a job, several at once; the caller runs chunks of its own
// job beside the workers and returns only when every chunk has run. The renderer does this
// on the main thread, the one place where the main thread waits for workers. That wait is
// bounded because a chunk never waits for anything (not for the main thread, not for a
// lock held across a chunk), and these threads serve rendering only, never uploads.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace inkory {

class RenderPool {
public:
  // A pool whose jobs run on `concurrency` threads in all (at most kMaxConcurrency): the
  // caller and concurrency − 1 workers, none for 1 or less.
  explicit RenderPool(int concurrency);
  // Joins the workers; jobs still running on other threads must have returned.
  ~RenderPool();
  RenderPool(const RenderPool&) = delete;
  RenderPool& operator=(const RenderPool&) = delete;

  // The process's pool, with one thread per processor this process may use (at most
  // kMaxConcurrency); started on the first call.
  static RenderPool& shared();
  static constexpr int kMaxConcurrency = 16;

  // Threads that run a job's chunks, the caller included: at least 1.
  int concurrency() const { return static_cast<int>(workers_.size()) + 1; }

  // Runs chunk(i) once for every i in [0, count) and returns when all have run. If a chunk
  // throws, chunks not yet started are skipped and the first exception is rethrown here.
  void run(int count, const std::function<void(int)>& chunk);

  // Cuts [0, n) into consecutive bands and runs band(begin, end) on each through run().
  // Work worth less than `minWork` (in the caller's units, about one pixel pass each) runs
  // as one band on the calling thread, where waking workers would cost more.
  void forBands(std::int64_t n, std::int64_t work, const std::function<void(std::int64_t, std::int64_t)>& band,
                std::int64_t minWork = kMinParallelWork);
  static constexpr std::int64_t kMinParallelWork = std::int64_t(1) << 17;

private:
  struct Job;
  void workerLoop();
  // Takes the next chunk of `job` off the queue; false when none is left. Holds mutex_.
  bool claim(Job& job, int& index);
  // Runs one claimed chunk with mutex_ unlocked and records its end.
  void runClaimed(Job& job, int index, std::unique_lock<std::mutex>& lock);

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job*> queue_;  // jobs with chunks not yet claimed, oldest first
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace inkory
