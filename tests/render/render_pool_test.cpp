#include "render/render_pool.h"

#include "render/blur.h"
#include "render/pixelate.h"
#include "render_fixtures.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

namespace inkory {
namespace {

TEST(RenderPool, EveryChunkRunsOnceAndIsDoneWhenRunReturns)
{
  for (const int concurrency : {1, 2, 5}) {
    RenderPool pool(concurrency);
    EXPECT_EQ(pool.concurrency(), concurrency);
    for (const int count : {0, 1, 3, 64}) {
      // Plain ints, not atomics: run() returning must make every chunk's writes visible
      // (ThreadSanitizer checks that in its build).
      std::vector<int> runs(static_cast<std::size_t>(count), 0);
      pool.run(count, [&](int i) {
        // Slow chunks now and then, so that some are still running on workers when the
        // caller has taken the last one.
        if (i % 4 == 1)
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ++runs[static_cast<std::size_t>(i)];
      });
      for (int i = 0; i < count; ++i)
        EXPECT_EQ(runs[static_cast<std::size_t>(i)], 1) << "chunk " << i << " of " << count;
    }
  }
}

TEST(RenderPool, BandsCoverTheRangeOnceAndSmallWorkStaysOnTheCaller)
{
  RenderPool pool(4);
  const struct {
    std::int64_t n, work;
    bool onCaller;
  } cases[] = {
      {1000, RenderPool::kMinParallelWork - 1, true},
      {1000, RenderPool::kMinParallelWork * 10, false},
      {3, RenderPool::kMinParallelWork * 10, false},  // fewer rows than bands
      {0, RenderPool::kMinParallelWork * 10, true},
  };
  for (const auto& c : cases) {
    std::vector<int> seen(static_cast<std::size_t>(c.n), 0);
    std::mutex m;
    std::set<std::thread::id> threads;
    pool.forBands(c.n, c.work, [&](std::int64_t from, std::int64_t to) {
      {
        const std::lock_guard lock(m);
        threads.insert(std::this_thread::get_id());
      }
      EXPECT_LT(from, to);
      for (std::int64_t i = from; i < to; ++i)
        ++seen[static_cast<std::size_t>(i)];
    });
    for (std::int64_t i = 0; i < c.n; ++i)
      EXPECT_EQ(seen[static_cast<std::size_t>(i)], 1) << "row " << i << " of " << c.n;
    if (c.onCaller) {
      EXPECT_TRUE(threads.empty() || (threads.size() == 1 && *threads.begin() == std::this_thread::get_id()));
    }
  }
}

TEST(RenderPool, AFailingChunkIsRethrownAndThePoolCarriesOn)
{
  RenderPool pool(3);
  std::atomic<int> ran{0};
  EXPECT_THROW(pool.run(50,
                        [&](int i) {
                          ++ran;
                          if (i == 7)
                            throw std::runtime_error("chunk failed");
                        }),
               std::runtime_error);
  // Chunks not yet started when the failure was seen are skipped.
  EXPECT_GE(ran.load(), 1);
  EXPECT_LE(ran.load(), 50);
  std::atomic<int> after{0};
  pool.run(20, [&](int) { ++after; });
  EXPECT_EQ(after.load(), 20);
}

#ifdef __linux__
std::size_t threadsOfThisProcess()
{
  std::size_t n = 0;
  for (auto it = std::filesystem::directory_iterator("/proc/self/task"); it != std::filesystem::directory_iterator();
       ++it)
    ++n;
  return n;
}

TEST(RenderPool, FiltersStartNoThreadsOfTheirOwn)
{
  // A watcher counts the process's threads while large blurs and pixelations run: threads
  // started per call would be seen alive beside the pool's.
  RenderPool::shared();
  std::atomic<bool> stop{false};
  std::atomic<std::size_t> peak{0};
  std::thread watcher([&] {
    while (!stop.load()) {
      const std::size_t n = threadsOfThisProcess();
      if (n > peak.load())
        peak.store(n);
    }
  });
  const std::size_t before = threadsOfThisProcess();  // the pool and the watcher included
  const QImage img = testing::noiseImage(400, 300, 3, true);
  for (int i = 0; i < 10; ++i) {
    QImage a = img, b = img;
    blurRegion(a, {0, 0, 400, 300}, i % 2 ? 5 : 30);
    pixelateRegion(b, {0, 0, 400, 300}, 3);
  }
  stop.store(true);
  watcher.join();
  EXPECT_LE(peak.load(), before);
}
#endif

TEST(RenderPool, FiltersCalledFromSeveralThreadsAtOnceGiveTheirOwnResults)
{
  // Jobs of different callers share the workers; each caller gets exactly what it gets
  // alone.
  const QImage img = testing::noiseImage(360, 240, 19, /*alphaToo=*/true);
  struct Job {
    LayerRect region;
    int radius;  // 0: pixelate with block 9
  };
  const Job jobs[] = {
      {{0, 0, 360, 240}, 4}, {{-20, 10, 300, 250}, 25}, {{5, 5, 355, 235}, 0}, {{30, -9, 330, 200}, 60}};
  std::vector<QImage> alone, together(std::size(jobs));
  const auto apply = [&img](const Job& j) {
    QImage out = img;
    if (j.radius > 0)
      blurRegion(out, j.region, j.radius);
    else
      pixelateRegion(out, j.region, 9);
    return out;
  };
  for (const Job& j : jobs)
    alone.push_back(apply(j));
  for (int round = 0; round < 3; ++round) {
    std::vector<std::thread> callers;
    for (std::size_t i = 0; i < std::size(jobs); ++i)
      callers.emplace_back([&, i] { together[i] = apply(jobs[i]); });
    for (std::thread& t : callers)
      t.join();
    for (std::size_t i = 0; i < std::size(jobs); ++i)
      EXPECT_EQ(together[i], alone[i]) << "job " << i << " round " << round;
  }
}

}  // namespace
}  // namespace inkory
