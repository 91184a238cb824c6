#include "platform/clock.h"

#include <chrono>
#include <thread>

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
    if (milliseconds > 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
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
