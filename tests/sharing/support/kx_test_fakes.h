#pragma once
// Stand-ins for the sharing engine's seams: a sleeper that only counts, so that retry
// rules run in milliseconds and their pauses can be checked.

#include "platform/clock.h"

#include <atomic>
#include <memory>

namespace inkory::test {

class CountingSleeper final : public Sleeper {
public:
  void sleepMs(int milliseconds) override
  {
    ++calls;
    totalMs += milliseconds;
  }
  std::atomic<int> calls{0};
  std::atomic<long long> totalMs{0};
};

}  // namespace inkory::test
