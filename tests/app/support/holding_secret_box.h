#pragma once
// A secret box for the sign-in tests that can keep a caller waiting inside the store, as a
// keyring does while its unlock prompt is open: the calls chosen with hold() block until
// release(). Everything else goes to the box it wraps. Thread-safe.
//
// A held call that is never released gives up after a minute and says so (outwaited()),
// so that a test of code that wrongly waits for the store on the main thread fails
// instead of hanging.

#include "platform/user_secret_box.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace inkory::test {

class HoldingSecretBox final : public UserSecretBox {
public:
  enum Calls : unsigned { none = 0, opens = 1, seals = 2 };

  explicit HoldingSecretBox(std::shared_ptr<UserSecretBox> inner) : inner_(std::move(inner)) {}

  // From the next call on, the given calls wait until release(); skip lets that many
  // matching calls through first.
  void hold(unsigned calls, int skip = 0)
  {
    std::lock_guard lock(mutex_);
    holding_ = calls;
    skip_ = skip;
  }
  // Lets every waiting call go on, and every later one through.
  void release()
  {
    {
      std::lock_guard lock(mutex_);
      holding_ = none;
    }
    changed_.notify_all();
  }
  // Calls waiting in the store now. (Tests poll it while they pump the main thread: a
  // worker may have to hand a result over before it reaches the store.)
  int waiting() const
  {
    std::lock_guard lock(mutex_);
    return waiting_;
  }
  bool outwaited() const
  {
    std::lock_guard lock(mutex_);
    return outwaited_;
  }

  std::optional<std::string> seal(std::string_view plain) override
  {
    wait(seals);
    return inner_->seal(plain);
  }
  OpenResult open(std::string_view sealed, std::string &plain) override
  {
    wait(opens);
    return inner_->open(sealed, plain);
  }
  std::vector<std::string> takeNotices() override { return inner_->takeNotices(); }

private:
  void wait(Calls call)
  {
    std::unique_lock lock(mutex_);
    if (!(holding_ & call))
      return;
    if (skip_ > 0) {
      --skip_;
      return;
    }
    ++waiting_;
    changed_.notify_all();
    if (!changed_.wait_for(lock, std::chrono::minutes(1), [&] { return !(holding_ & call); }))
      outwaited_ = true;
    --waiting_;
  }

  std::shared_ptr<UserSecretBox> inner_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  unsigned holding_ = none;
  int skip_ = 0;
  int waiting_ = 0;
  bool outwaited_ = false;
};

}  // namespace inkory::test
