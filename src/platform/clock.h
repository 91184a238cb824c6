#pragma once
// Time seams: a monotonic millisecond tick, wall-clock seconds and sleeping. The engine
// asks these instead of the system so that tests can run retries and throttles in
// milliseconds. Implementations are shared between threads and must be thread-safe.

#include <cstdint>
#include <memory>

namespace inkory {

class Clock {
public:
  virtual ~Clock() = default;
  // Milliseconds since an arbitrary start (a steady clock: never goes backwards).
  virtual std::uint64_t tickMs() const = 0;
  // Seconds since 1970-01-01 UTC.
  virtual std::int64_t unixSeconds() const = 0;
};

class Sleeper {
public:
  virtual ~Sleeper() = default;
  // Blocks the calling thread only.
  virtual void sleepMs(int milliseconds) = 0;
};

// steady_clock and system_clock; one instance for the process.
std::shared_ptr<Clock> systemClock();
// Sleeps the calling thread, but no longer once the process quits (ProcessQuit); one
// instance for the process.
std::shared_ptr<Sleeper> systemSleeper();

}  // namespace inkory
