/*
 * Holds one process-wide quit flag, a lock-guarded list of live Watch objects and a condition
 * variable. begin() sets the flag, calls each listed wake under the lock, then wakes every waitFor
 * sleeper; a Watch joins the list when built and leaves it when destroyed.
 */
#include "platform/process_quit.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace inkory::ProcessQuit {
namespace {

std::atomic<bool> g_quitting{false};
std::mutex g_mutex;
std::condition_variable g_changed;
std::vector<Watch *> g_watches;

}  // namespace

void begin()
{
  {
    // Set under the lock, so that a waiter between its test and its wait is not missed.
    std::lock_guard lock(g_mutex);
    // exchange lets only the first begin() call the wakes; later calls merely notify again.
    if (!g_quitting.exchange(true))
      for (Watch *watch : g_watches)
        watch->wake_();
  }
  g_changed.notify_all();
}

bool underWay()
{
  return g_quitting.load();
}

bool waitFor(std::chrono::milliseconds timeout)
{
  std::unique_lock lock(g_mutex);
  return g_changed.wait_for(lock, timeout, [] { return g_quitting.load(); });
}

Watch::Watch(std::function<void()> wake) : wake_(std::move(wake))
{
  std::lock_guard lock(g_mutex);
  if (g_quitting.load())
    wake_();
  else
    g_watches.push_back(this);
}

Watch::~Watch()
{
  std::lock_guard lock(g_mutex);
  std::erase(g_watches, this);
}

void resetForTests()
{
  std::lock_guard lock(g_mutex);
  g_quitting.store(false);
}

}  // namespace inkory::ProcessQuit
