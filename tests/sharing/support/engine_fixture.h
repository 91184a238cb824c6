#pragma once
// What the engine's tests share: fakes of the time and secret-box seams, a plain C++ main
// thread, two local hubs (the user's and the public one the shortener uses), a scratch
// folder, and a manager signed in through a state file written for the fake box.

#include "identity/support/hub_local_hub.h"
#include "sharing/kx_manager.h"
#include "sharing/kx_share_request.h"
#include "sharing/support/kx_test_fakes.h"
#include "support/manual_main_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace inkory::test {

class FakeClock final : public Clock {
public:
  std::uint64_t tickMs() const override { return tick.load(); }
  std::int64_t unixSeconds() const override { return seconds.load(); }
  std::atomic<std::uint64_t> tick{5};
  std::atomic<std::int64_t> seconds{1700000000};
};

// Seals by a keyed XOR behind a tag; "unavailable" plays a key store that cannot be asked.
// Counts the seals asked for, answered or not.
class FakeSecretBox final : public UserSecretBox {
public:
  std::optional<std::string> seal(std::string_view plain) override;
  OpenResult open(std::string_view sealed, std::string &plain) override;
  std::atomic<bool> unavailable{false};  // flipped by tests while workers ask
  std::atomic<char> keyByte{0x5A};
  std::atomic<int> seals{0};
};

// One notification as the main thread saw it.
struct SeenChange {
  KXShareState state;
  KXErrorKind error;
  int uploaded;
  int parts;
  float progress;
  float prepareProgress;
};

class EngineTest : public ::testing::Test {
protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite();
  void SetUp() override;
  void TearDown() override;

  KXManagerContext context();
  // A new manager (options as given) replacing the current one.
  void makeManager(KXManagerOptions options = {});
  // Writes a valid state file for userKey on the user hub and prepares: ready.
  void signIn(const std::string &hubUrl = {});
  // Writes size bytes to scratch/name; random, or a repeating text when compressible.
  std::string writeFile(const std::string &name, std::size_t size, bool compressible = false);
  // Creates a request for path, records its notifications, starts it and waits until its
  // thread has ended. Returns the request (the owner's handle).
  std::shared_ptr<KXShareRequest> shareAndWait(const std::string &path, bool shortLink = true);
  // Pumps the main thread until every share thread has ended.
  bool waitForShareThreads(std::chrono::milliseconds timeout = std::chrono::seconds(120));
  // Files left in the manager's temporary folder.
  std::vector<std::string> tempFiles() const;

  static LocalGaiaHub *userHub;
  static LocalGaiaHub *publicHub;

  std::shared_ptr<ManualMainThread> mainThread;
  std::shared_ptr<FakeSecretBox> box;
  std::shared_ptr<CountingSleeper> sleeper;
  std::shared_ptr<FakeClock> clock;
  std::string scratch;
  ECPrivateKey userKey;
  std::unique_ptr<KXManager> manager;
  std::vector<SeenChange> seen;
  std::string linkAtRunning;  // the link as the window copies it at the first running notification
  std::vector<KXManagerStatus> statuses;
};

}  // namespace inkory::test
