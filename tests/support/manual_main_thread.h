#pragma once
// A plain C++ main thread for tests: the thread that creates it is the main thread, and
// work handed over by workers runs when that thread calls pump() or pumpUntil(). close()
// ends the "main loop": waiting workers are released with MainThreadGone. No Qt, so that
// thread tests can run under ThreadSanitizer with only our code instrumented.

#include "platform/main_thread.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace inkory::test {

class ManualMainThread final : public MainThreadDispatcher {
public:
  ManualMainThread() : id_(std::this_thread::get_id()) {}
  ~ManualMainThread() override { close(); }

  bool onMainThread() const override { return std::this_thread::get_id() == id_; }

  void runAndWait(const std::function<void()> &fn) override
  {
    auto job = std::make_shared<Job>();
    job->fn = fn;
    std::unique_lock lock(mutex_);
    if (closed_)
      throw MainThreadGone();
    queue_.push_back(job);
    changed_.notify_all();
    changed_.wait(lock, [&] { return job->done || closed_; });
    if (!job->done)
      throw MainThreadGone();
    if (job->error)
      std::rethrow_exception(job->error);
  }

  // Runs every queued job; returns how many ran.
  int pump()
  {
    int ran = 0;
    for (;;) {
      std::shared_ptr<Job> job;
      {
        std::lock_guard lock(mutex_);
        if (queue_.empty() || closed_)
          return ran;
        job = queue_.front();
        queue_.pop_front();
      }
      try {
        job->fn();
      } catch (...) {
        job->error = std::current_exception();
      }
      {
        std::lock_guard lock(mutex_);
        job->done = true;
      }
      changed_.notify_all();
      ++ran;
    }
  }

  // Pumps until done() is true or the timeout passes; returns done().
  bool pumpUntil(const std::function<bool()> &done, std::chrono::milliseconds timeout = std::chrono::seconds(60))
  {
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      pump();
      if (done())
        return true;
      std::unique_lock lock(mutex_);
      if (std::chrono::steady_clock::now() >= end)
        return false;
      // A system-clock deadline: ThreadSanitizer follows pthread_cond_timedwait, while the
      // steady-clock wait of wait_for goes through a call it does not see.
      changed_.wait_until(lock, std::chrono::system_clock::now() + std::chrono::milliseconds(5),
                          [&] { return !queue_.empty(); });
    }
  }

  // Ends the loop: queued and later hand-overs fail with MainThreadGone.
  void close()
  {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
      queue_.clear();
    }
    changed_.notify_all();
  }

private:
  struct Job {
    std::function<void()> fn;
    bool done = false;
    std::exception_ptr error;
  };

  std::thread::id id_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::shared_ptr<Job>> queue_;
  bool closed_ = false;
};

}  // namespace inkory::test
