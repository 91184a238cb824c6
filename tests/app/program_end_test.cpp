#include "app/program_end.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <vector>

namespace inkory::test {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;

// The end of the program on a clock of the test's own: each wait says how long it took
// and whether its threads ended, and the test sees the time each was given.
struct PlayedWait {
  milliseconds takes;
  bool ends;
};

struct PlayedEnd {
  std::chrono::steady_clock::time_point clock{};
  std::vector<milliseconds> given;
  std::optional<int> endedWith;

  ProgramEndWaits waits(PlayedWait shares, PlayedWait workers)
  {
    ProgramEndWaits w;
    auto play = [this](PlayedWait played) {
      return [this, played](milliseconds timeout) {
        given.push_back(timeout);
        // A wait never takes longer than it was given, unless the test says so.
        clock += played.takes;
        return played.ends;
      };
    };
    w.shares = play(shares);
    w.workers = play(workers);
    w.now = [this] { return clock; };
    w.endNow = [this](int code) { endedWith = code; };
    return w;
  }
};

// Share threads and sign-in workers share one bound: the workers get what the shares
// left, never more and never less than nothing; only threads still running after it end
// the process at once, with the program's own code.
TEST(ProgramEnd, TheSharesAndWorkersWaitsTogetherStayWithinTheBound)
{
  struct Case {
    const char *name;
    PlayedWait shares, workers;
    milliseconds workersGiven;
    bool endsAtOnce;
  };
  const std::vector<Case> cases = {
      {"nothing runs", {0ms, true}, {0ms, true}, 2000ms, false},
      {"a share cleans up for a while", {1500ms, true}, {200ms, true}, 500ms, false},
      {"a share never ends", {2000ms, false}, {0ms, true}, 0ms, true},
      {"a worker never ends", {300ms, true}, {1700ms, false}, 1700ms, true},
      {"the shares' wait overran its time", {2600ms, false}, {0ms, true}, 0ms, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    PlayedEnd end;
    const auto start = end.clock;
    testing::internal::CaptureStderr();
    EXPECT_EQ(endProgram(7, end.waits(c.shares, c.workers), 2000ms), 7);
    const std::string said = testing::internal::GetCapturedStderr();
    ASSERT_EQ(end.given.size(), 2u);
    EXPECT_EQ(end.given[0], 2000ms);
    EXPECT_EQ(end.given[1], c.workersGiven);
    EXPECT_LE(end.given[0], 2000ms);
    if (c.shares.takes <= 2000ms) {
      EXPECT_LE(end.clock - start, 2000ms);
    }
    EXPECT_EQ(end.endedWith, c.endsAtOnce ? std::optional<int>(7) : std::nullopt);
    EXPECT_EQ(said.find("still running at exit") != std::string::npos, c.endsAtOnce) << said;
  }
}

// The program's bound leaves room for the rest of the end within three seconds of the
// user's quit.
TEST(ProgramEnd, TheProgramsBoundLeavesRoomWithinThreeSeconds)
{
  EXPECT_LE(kQuitWait, 2000ms);
  PlayedEnd end;
  endProgram(0, end.waits({5000ms, false}, {5000ms, false}));
  ASSERT_EQ(end.given.size(), 2u);
  EXPECT_LE(end.given[0] + end.given[1], kQuitWait);
}

// With a thread still running, the real end: the code stays the program's, what was
// printed is flushed, and neither static destructors nor exit handlers run (they would
// tear down libraries under that thread). In a child process of its own.
TEST(ProgramEnd, AThreadStillRunningEndsTheProcessWithoutStaticDestructors)
{
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        static struct Noisy {
          ~Noisy() { std::fputs("static destructor ran\n", stderr); }
        } noisy;
        (void)noisy;
        std::atexit([] { std::fputs("exit handler ran\n", stderr); });
        // Held in the buffer until something flushes it.
        static char buffer[4096];
        std::setvbuf(stderr, buffer, _IOFBF, sizeof buffer);
        std::fputs("printed before the end\n", stderr);
        ProgramEndWaits waits = programEndWaits();
        waits.shares = [](milliseconds) { return false; };
        endProgram(5, waits, 10ms);
        std::fputs("endProgram returned\n", stderr);
        std::exit(9);
      },
      ::testing::ExitedWithCode(5),
      "^printed before the end\nOstrel Inkory: a share or sign-in was still running at exit; the program ends "
      "without its clean-up\n$");
}

}  // namespace
}  // namespace inkory::test
