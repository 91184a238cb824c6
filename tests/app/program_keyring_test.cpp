// The real program's start against a keyring that keeps it waiting: the stored sign-in
// names the Secret Service, whose only item is locked and whose unlock prompt nobody
// answers (tests/support/fake_secret_service.py on a bus of the test's own). The main
// window must show while that prompt is still open, and the program's end must not wait
// for it. Runs inside tests/support/with-keyring.sh for its private home and XDG folders.
#include "app/program.h"
#include "app/sign_in_flow.h"
#include "app/startup.h"
#include "app/support/test_application.h"
#include "editor/main_window.h"
#include "platform/process_quit.h"
#include "platform/scratch.h"
#include "platform/secret_box_format.h"
#include "support/fake_secret_service.h"
#include "support/keyring_guard.h"
#include "support/private_bus.h"

#include <QApplication>
#include <QTimer>

#include <gtest/gtest.h>

namespace inkory::test {
namespace {

TEST(ProgramKeyring, TheMainWindowShowsWhileTheKeyringWaitsForItsUnlock)
{
  INKORY_REQUIRE_TEST_KEYRING();
  QApplication &app = testApplication();
  configureApplication(app);

  ScratchFolder scratch;
  PrivateBus bus(scratch.path());
  ScopedEnv onBus("DBUS_SESSION_BUS_ADDRESS", bus.address());
  const std::string log = scratch.path("keyring.log");
  FakeSecretService keyring(log);
  ASSERT_TRUE(keyring.ready());
  // A stored sign-in whose key the keyring keeps: the check asks the keyring for it.
  std::string stored = secretbox::header(SecretStore::secretService);
  stored.append(secretbox::kNonceSize + 40, '\0');
  writeFile(configFolder().toStdString().append(".storage"), stored, 0600);

  // The event loop runs only once the window is up. Once the keyring has heard from
  // the program, the prompt must still be open: a program that waited for the keyring
  // before its window has given up on the prompt by then ("dismissed").
  bool shownWhileWaiting = false;
  std::string logWhenShown;
  QTimer probe;
  QObject::connect(&probe, &QTimer::timeout, [&] {
    MainWindow *window = shownMainWindow();
    const std::string events = contentOf(log);
    if (!window || events.empty())
      return;
    logWhenShown = events;
    shownWhileWaiting = events == "prompt\n";
    probe.stop();
    window->close();  // the last window: the program ends
  });
  probe.start(10);

  // The worker still waits on the prompt when the program ends: the quit gives the prompt
  // up, and the program ends through its normal path, not the one for a thread that is
  // still running.
  bool endedEarly = false;
  EXPECT_EQ(runProgram(app, [&](int) { endedEarly = true; }), 0);
  ProcessQuit::resetForTests();
  EXPECT_FALSE(endedEarly) << "the worker waiting on the prompt outlived the quit";
  EXPECT_TRUE(shownWhileWaiting) << "keyring events when the window showed: " << logWhenShown;
  EXPECT_EQ(contentOf(log), "prompt\ndismissed\n");
  if (endedEarly) {
    // Released all the same, so that nothing of it outlives this test.
    keyring.dismissPrompts();
    EXPECT_TRUE(SignInFlow::waitForWorkers(std::chrono::seconds(60)));
  }
}

}  // namespace
}  // namespace inkory::test
