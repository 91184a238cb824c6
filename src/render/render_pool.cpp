#include "render/render_pool.h"

#include <QThread>

#include <algorithm>
#include <exception>

namespace inkory {

struct RenderPool::Job {
  Job(const std::function<void(int)>& c, int n) : chunk(c), count(n) {}

  const std::function<void(int)>& chunk;
  int count = 0;
  int next = 0;      // first chunk not yet claimed
  int finished = 0;  // chunks run (or skipped after a failure)
  std::exception_ptr error;
  std::condition_variable done;  // signalled when finished reaches count
};

RenderPool::RenderPool(int concurrency)
{
  const int workers = std::max(0, std::min(concurrency, kMaxConcurrency) - 1);
  workers_.reserve(static_cast<std::size_t>(workers));
  for (int i = 0; i < workers; ++i)
    workers_.emplace_back([this] { workerLoop(); });
}

RenderPool::~RenderPool()
{
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (std::thread& t : workers_)
    t.join();
}

RenderPool& RenderPool::shared()
{
  // QThread counts the processors this process may run on (its affinity mask), not all
  // of the machine's.
  static RenderPool pool(QThread::idealThreadCount());
  return pool;
}

bool RenderPool::claim(Job& job, int& index)
{
  if (job.next >= job.count)
    return false;
  index = job.next++;
  if (job.next == job.count)
    queue_.erase(std::find(queue_.begin(), queue_.end(), &job));
  return true;
}

void RenderPool::runClaimed(Job& job, int index, std::unique_lock<std::mutex>& lock)
{
  const bool skip = job.error != nullptr;
  lock.unlock();
  std::exception_ptr error;
  if (!skip) {
    try {
      job.chunk(index);
    } catch (...) {
      error = std::current_exception();
    }
  }
  lock.lock();
  if (error && !job.error)
    job.error = error;
  // Signalled under the lock: the caller cannot see the count complete and free the job
  // before this thread is done with it.
  if (++job.finished == job.count)
    job.done.notify_all();
}

void RenderPool::workerLoop()
{
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    if (queue_.empty())
      return;
    Job& job = *queue_.front();
    int index = 0;
    claim(job, index);
    runClaimed(job, index, lock);
  }
}

void RenderPool::run(int count, const std::function<void(int)>& chunk)
{
  if (count <= 0)
    return;
  if (count == 1 || workers_.empty()) {
    for (int i = 0; i < count; ++i)
      chunk(i);
    return;
  }
  Job job(chunk, count);
  std::unique_lock lock(mutex_);
  queue_.push_back(&job);
  if (count - 1 >= static_cast<int>(workers_.size()))
    wake_.notify_all();
  else
    for (int i = 0; i < count - 1; ++i)
      wake_.notify_one();
  // The caller works through its own job too, so it finishes even when every worker is
  // busy with other callers' jobs.
  int index = 0;
  while (claim(job, index))
    runClaimed(job, index, lock);
  job.done.wait(lock, [&job] { return job.finished == job.count; });
  if (job.error)
    std::rethrow_exception(job.error);
}

void RenderPool::forBands(std::int64_t n, std::int64_t work,
                          const std::function<void(std::int64_t, std::int64_t)>& band, std::int64_t minWork)
{
  if (n <= 0)
    return;
  const int threads = concurrency();
  if (work < minWork || threads == 1 || n == 1) {
    band(0, n);
    return;
  }
  // A few bands per thread even out uneven rows and threads slowed by other programs.
  const std::int64_t bands = std::min<std::int64_t>(n, std::int64_t(threads) * 4);
  run(static_cast<int>(bands), [&](int i) { band(n * i / bands, n * (i + 1) / bands); });
}

}  // namespace inkory
