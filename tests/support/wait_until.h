#pragma once
// Waiting for a state in a test that runs Qt's event loop on its own thread: the loop
// keeps serving (queued calls, sockets, child processes, deferred deletes) while the
// condition is polled, so a test waits for what it needs instead of a fixed time. For the
// test's own thread only.

#include <QTest>

#include <functional>

namespace inkory::test {

// How long a state is waited for by default: room for a loaded two-core machine under the
// sanitizers, while a state that never comes still fails the test well inside its limit.
inline constexpr int kStateWaitMs = 60000;

// Runs the event loop until done() holds (true) or ms have passed without it (false).
inline bool waitUntil(const std::function<bool()> &done, int ms = kStateWaitMs)
{
  return QTest::qWaitFor(done, ms);
}

}  // namespace inkory::test
