#pragma once
// The process-wide quit: once the program's end has begun, work that waits on the outside
// world gives up at once instead of running its course. Every HTTP request of every thread
// ends as if its stop test held (and a new one sends nothing), a retrying store tries no
// more, and the system sleeper's pauses end. The quit calls begin() once its main loop is
// over; nothing ever ends it in the program.
//
// Threads: every function may be called on any thread; underWay() is a cheap atomic read,
// fit for a transfer's progress callback.

#include <chrono>

namespace inkory::ProcessQuit {

// From now on the process is quitting; wakes every waitFor().
void begin();
bool underWay();
// Blocks the calling thread for timeout, or until the quit begins (at once when it has);
// true when the quit cut it short or had begun.
bool waitFor(std::chrono::milliseconds timeout);

// Tests only: the process runs on as if no quit had begun.
void resetForTests();

}  // namespace inkory::ProcessQuit
