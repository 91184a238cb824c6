/*
 * Keeps one process-wide dispatcher behind a mutex; runOnMainAndWait takes a copy of it and runs
 * fn directly when already on the main thread.
 */
#include "platform/main_thread.h"

#include <mutex>

namespace inkory {
namespace {

std::mutex g_mutex;
std::shared_ptr<MainThreadDispatcher> g_dispatcher;

}  // namespace

void installMainThreadDispatcher(std::shared_ptr<MainThreadDispatcher> dispatcher)
{
  std::lock_guard lock(g_mutex);
  g_dispatcher = std::move(dispatcher);
}

std::shared_ptr<MainThreadDispatcher> mainThreadDispatcher()
{
  std::lock_guard lock(g_mutex);
  return g_dispatcher;
}

void runOnMainAndWait(const std::function<void()> &fn)
{
  // The local shared copy keeps the dispatcher alive even if another thread replaces it meanwhile.
  const auto dispatcher = mainThreadDispatcher();
  if (!dispatcher)
    throw MainThreadGone();
  if (dispatcher->onMainThread()) {
    fn();
    return;
  }
  dispatcher->runAndWait(fn);
}

}  // namespace inkory
