#include "platform/process_quit.h"

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace inkory::ProcessQuit {
namespace {

std::atomic<bool> g_quitting{false};
std::mutex g_mutex;
std::condition_variable g_changed;

}  // namespace

void begin()
{
  {
    // Set under the lock, so that a waiter between its test and its wait is not missed.
    std::lock_guard lock(g_mutex);
    g_quitting.store(true);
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

void resetForTests()
{
  std::lock_guard lock(g_mutex);
  g_quitting.store(false);
}

}  // namespace inkory::ProcessQuit
