/*
 * Ends the program under one time bound: programEndWaits wires the real waits, endProgram gives
 * the share threads the bound first and the sign-in workers what remains, and it calls endNow when
 * either still runs.
 */
#include "app/program_end.h"

#include "app/sign_in_flow.h"
#include "sharing/kx_share_request.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace inkory {

ProgramEndWaits programEndWaits()
{
  ProgramEndWaits waits;
  waits.shares = [](std::chrono::milliseconds timeout) { return KXShareRequest::waitForThreads(timeout); };
  waits.workers = [](std::chrono::milliseconds timeout) { return SignInFlow::waitForWorkers(timeout); };
  waits.endNow = [](int code) { endProcessNow(code); };
  return waits;
}

int endProgram(int code, const ProgramEndWaits &waits, std::chrono::milliseconds bound)
{
  using std::chrono::milliseconds;
  const auto deadline = waits.now() + bound;
  const bool sharesEnded = waits.shares(bound);
  // The workers get what the shares left of the bound, nothing when they used it all.
  const auto left = std::chrono::duration_cast<milliseconds>(deadline - waits.now());
  // With a bound of 2000 ms and shares taking 1500, the workers get 500; an overrun makes left
  // negative, and it is clamped to 0.
  const bool workersEnded = waits.workers(std::clamp(left, milliseconds(0), bound));
  if (sharesEnded && workersEnded)
    return code;
  std::fprintf(stderr,
               "Ostrel Inkory: a share or sign-in was still running at exit; the program ends without "
               "its clean-up\n");
  waits.endNow(code);
  return code;
}

void endProcessNow(int code)
{
  // _Exit skips stdio's own flush, so any buffered output is written here or lost.
  std::fflush(nullptr);
  std::_Exit(code);
}

}  // namespace inkory
