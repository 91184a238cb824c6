#pragma once
// The program's main-thread dispatcher over QtCore. Created on the main thread once the
// QCoreApplication exists (throws std::logic_error otherwise), then installed with
// installMainThreadDispatcher. Hand-overs are queued events, so they also run while a
// modal dialog or another nested event loop spins on the main thread.
//
// The main loop counts as ended from QCoreApplication::aboutToQuit on, or when the
// application or this dispatcher is destroyed, whichever comes first: every worker
// waiting then, and every later one, is released with MainThreadGone and its fn never
// runs. A fn that is already running when the loop ends finishes first, and its worker
// gets its result as usual. Thread-safe; the owner may be any thread, but destroying it
// off the main thread leaves its helper object to the event loop.

#include "platform/main_thread.h"

#include <memory>
#include <thread>

class QObject;

namespace inkory {

class QtMainThreadDispatcher final : public MainThreadDispatcher {
public:
  QtMainThreadDispatcher();
  ~QtMainThreadDispatcher() override;
  QtMainThreadDispatcher(const QtMainThreadDispatcher &) = delete;
  QtMainThreadDispatcher &operator=(const QtMainThreadDispatcher &) = delete;

  // True on the thread of the application that existed when this was created.
  bool onMainThread() const override;
  // Runs fn on the main thread and waits for it; on the main thread itself fn runs at
  // once. Rethrows what fn threw; throws MainThreadGone when the loop has ended.
  void runAndWait(const std::function<void()> &fn) override;

  struct State;

private:
  std::shared_ptr<State> state_;
  std::thread::id mainThread_;
  QObject *receiver_;
};

}  // namespace inkory
