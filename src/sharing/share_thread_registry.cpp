#include "sharing/share_thread_registry.h"

#include "sharing/kx_share_request.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace inkory::share_threads {
namespace {

std::mutex g_mutex;
std::condition_variable g_changed;
std::vector<KXShareRequest *> g_listedRequests;
int g_runningThreads = 0;

}  // namespace

void add(KXShareRequest *request)
{
  std::lock_guard lock(g_mutex);
  g_listedRequests.push_back(request);
  ++g_runningThreads;
}

void unlist(KXShareRequest *request)
{
  std::lock_guard lock(g_mutex);
  g_listedRequests.erase(std::remove(g_listedRequests.begin(), g_listedRequests.end(), request),
                         g_listedRequests.end());
}

// Notified under the lock: once the count is zero a waiter may return and main() go on
// into the static destructors, so nothing here may touch these after the unlock.
void ended()
{
  std::lock_guard lock(g_mutex);
  --g_runningThreads;
  g_changed.notify_all();
}

int running()
{
  std::lock_guard lock(g_mutex);
  return g_runningThreads;
}

void cancelAll()
{
  std::lock_guard lock(g_mutex);
  for (KXShareRequest *request : g_listedRequests)
    request->cancel();
}

bool waitUntilNoneRun(std::chrono::milliseconds timeout)
{
  std::unique_lock lock(g_mutex);
  return g_changed.wait_for(lock, timeout, [] { return g_runningThreads == 0; });
}

}  // namespace inkory::share_threads
