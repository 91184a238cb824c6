#pragma once
// The end of the program once its main loop is over. The quit has stopped every transfer,
// retry and pause of the share threads and sign-in workers (ProcessQuit); they now get one
// bounded wait, in all, for their clean-up (a share closes its stream and removes its
// temporary file). Should one still run after it, the process ends at once: the static
// destructors and the HTTP, TLS and Qt teardown would otherwise run under that thread.
//
// Main thread, after the main loop; the waits are injectable so that tests can play
// threads that end late or never.

#include <chrono>
#include <functional>

namespace inkory {

// The whole wait at quit, for share threads and sign-in workers together: with what
// follows it, the process is gone well within three seconds of the user's quit.
inline constexpr std::chrono::milliseconds kQuitWait{2000};

struct ProgramEndWaits {
  using Wait = std::function<bool(std::chrono::milliseconds)>;
  // Each waits at most the time given; true when its threads have all ended.
  Wait shares;
  Wait workers;
  std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
  // Ends the process with the code; the program's never returns.
  std::function<void(int)> endNow;
};

// The waits of the program: KXShareRequest::waitForThreads, SignInFlow::waitForWorkers,
// steady_clock and endProcessNow.
ProgramEndWaits programEndWaits();

// Waits for the share threads, then for the sign-in workers with what is left of bound.
// When all ended, returns code. Otherwise says so on stderr and calls endNow(code); code
// should that return.
int endProgram(int code, const ProgramEndWaits &waits, std::chrono::milliseconds bound = kQuitWait);

// Flushes stdio and ends the process with code without running static destructors or
// exit handlers.
[[noreturn]] void endProcessNow(int code);

}  // namespace inkory
