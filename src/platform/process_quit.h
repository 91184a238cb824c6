#pragma once
// The process-wide quit: once the program's end has begun, work that waits on the outside
// world gives up at once instead of running its course. Every HTTP request of every thread
// ends as if its stop test held (and a new one sends nothing), a retrying store tries no
// more, the system sleeper's pauses end, and so does whatever a Watch wakes (the key
// store's calls to the keyring). The quit calls begin() once its main loop is over;
// nothing ever ends it in the program.
//
// Threads: every function may be called on any thread; underWay() is a cheap atomic read,
// fit for a transfer's progress callback.

#include <chrono>
#include <functional>

namespace inkory::ProcessQuit {

// From now on the process is quitting; wakes every waitFor().
void begin();
bool underWay();
// Blocks the calling thread for timeout, or until the quit begins (at once when it has);
// true when the quit cut it short or had begun.
bool waitFor(std::chrono::milliseconds timeout);

// For work that waits on something no stop test reaches: while a Watch lives, its wake is
// called once when the quit begins (on the thread that begins it), or at once on the
// constructing thread when the quit has begun already. wake runs under the quit's lock,
// so it must be quick and must not call into ProcessQuit; once the destructor has
// returned it is never called again. Owned by the waiting work; not shared.
class Watch {
public:
  explicit Watch(std::function<void()> wake);
  ~Watch();
  Watch(const Watch &) = delete;
  Watch &operator=(const Watch &) = delete;

private:
  friend void begin();
  std::function<void()> wake_;
};

// Tests only: the process runs on as if no quit had begun.
void resetForTests();

}  // namespace inkory::ProcessQuit
