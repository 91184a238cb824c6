#include "platform/clock.h"

#include "platform/process_quit.h"

#include <chrono>

namespace inkory {
namespace {

class SystemClock final : public Clock {
public:
  std::uint64_t tickMs() const override
  {
    using namespace std::chrono;
    return std::uint64_t(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
  }
  std::int64_t unixSeconds() const override
  {
    using namespace std::chrono;
    return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
  }
};

class SystemSleeper final : public Sleeper {
public:
  void sleepMs(int milliseconds) override
  {
    // A pause between two attempts at the outside world is pointless once the program
    // quits: it ends at once, so that the worker gets to its clean-up.
    if (milliseconds > 0)
      ProcessQuit::waitFor(std::chrono::milliseconds(milliseconds));
  }
};

}  // namespace

std::shared_ptr<Clock> systemClock()
{
  static const auto clock = std::make_shared<SystemClock>();
  return clock;
}

std::shared_ptr<Sleeper> systemSleeper()
{
  static const auto sleeper = std::make_shared<SystemSleeper>();
  return sleeper;
}

}  // namespace inkory
