#include "platform/process_quit.h"
#include "platform/clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

using namespace inkory;
using namespace std::chrono_literals;

namespace {

class ProcessQuitTest : public ::testing::Test {
protected:
  void TearDown() override { ProcessQuit::resetForTests(); }
};

// A worker's pause between two attempts at a hub ends when the quit begins, and a pause
// asked for after that does not wait at all; before the quit the sleeper sleeps.
TEST_F(ProcessQuitTest, TheSystemSleepersPauseEndsAtQuit)
{
  const auto sleeper = systemSleeper();
  auto started = std::chrono::steady_clock::now();
  sleeper->sleepMs(50);
  EXPECT_GE(std::chrono::steady_clock::now() - started, 50ms);

  std::promise<void> asleep;
  auto slept = std::async(std::launch::async, [&] {
    asleep.set_value();
    const auto from = std::chrono::steady_clock::now();
    sleeper->sleepMs(30000);
    return std::chrono::steady_clock::now() - from;
  });
  asleep.get_future().wait();
  ProcessQuit::begin();
  EXPECT_TRUE(ProcessQuit::underWay());
  // Far below the half minute asked for, with room for a loaded machine.
  EXPECT_LT(slept.get(), 15s);

  started = std::chrono::steady_clock::now();
  sleeper->sleepMs(30000);
  EXPECT_TRUE(ProcessQuit::waitFor(30000ms));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 15s);
}

// A watch is woken once when the quit begins while it lives, at once when it is made
// after that, and never once it is gone.
TEST_F(ProcessQuitTest, WakesTheWatchesThatLiveAtTheQuitOrComeAfterIt)
{
  int gone = 0;
  int alive = 0;
  {
    ProcessQuit::Watch before([&] { ++gone; });
  }
  ProcessQuit::Watch during([&] { ++alive; });
  EXPECT_EQ(alive, 0);
  ProcessQuit::begin();
  ProcessQuit::begin();
  EXPECT_EQ(alive, 1);
  EXPECT_EQ(gone, 0);

  int after = 0;
  ProcessQuit::Watch late([&] { ++after; });
  EXPECT_EQ(after, 1);
}

}  // namespace
