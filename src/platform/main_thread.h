#pragma once
// The one road from a worker thread to the main thread: runOnMainAndWait(fn) runs fn on
// the main thread and blocks the caller until it ran. On the main thread itself fn runs at
// once. An exception thrown by fn is thrown again in the waiting worker. When the main
// loop has ended (or ends before fn ran), the worker is released with MainThreadGone and
// fn never runs.
//
// The process installs one dispatcher (the Qt one in the program, a plain C++ one in
// thread tests) before any worker starts; installing is not itself thread-safe.

#include <functional>
#include <memory>
#include <stdexcept>

namespace inkory {

class MainThreadGone : public std::runtime_error {
public:
  MainThreadGone() : std::runtime_error("the main loop has ended") {}
};

class MainThreadDispatcher {
public:
  virtual ~MainThreadDispatcher() = default;
  virtual bool onMainThread() const = 0;
  // See runOnMainAndWait. Called from a thread that is not the main thread.
  virtual void runAndWait(const std::function<void()> &fn) = 0;
};

// Replaces the process's dispatcher (nullptr: none; then runOnMainAndWait throws
// MainThreadGone on any thread).
void installMainThreadDispatcher(std::shared_ptr<MainThreadDispatcher> dispatcher);
std::shared_ptr<MainThreadDispatcher> mainThreadDispatcher();

void runOnMainAndWait(const std::function<void()> &fn);

}  // namespace inkory
