// The real program, run in this process in a scratch home of its own (offscreen, no bus),
// and what it does at start with the engine's temporary files an earlier run left in the
// private folder. Only the instance that holds the single-instance channel knows that no
// other one shares meanwhile; a start without the channel must leave them alone.
#include "app/program.h"
#include "app/startup.h"
#include "app/support/test_application.h"
#include "editor/main_window.h"
#include "platform/process_quit.h"
#include "platform/scratch.h"
#include "platform/single_instance.h"

#include <QApplication>
#include <QTimer>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>

namespace inkory::test {
namespace {

// Runtime and cache folders whose paths leave no room for the channel's socket: the
// start gets no channel and runs on without it.
TEST(ProgramLeftovers, AStartWithoutTheChannelKeepsTheEngineFiles)
{
  ScratchFolder scratch;
  const std::string runtime = scratch.path(std::string(120, 'r'));
  ASSERT_EQ(::mkdir(runtime.c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(scratch.path("bin").c_str(), 0700), 0);
  writeFile(scratch.path("bin/xdg-mime"), "#!/bin/sh\nexit 0\n", 0700);
  const char *systemPath = std::getenv("PATH");
  const ScopedEnv env[] = {
      {"HOME", scratch.path("home")},
      {"XDG_DATA_HOME", scratch.path("data")},
      {"XDG_CONFIG_HOME", scratch.path("config")},
      {"XDG_CACHE_HOME", scratch.path(std::string(120, 'c'))},
      {"XDG_RUNTIME_DIR", runtime},
      {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + scratch.path("no-bus-here")},
      {"PATH", scratch.path("bin") + ":" + (systemPath ? systemPath : "/usr/bin:/bin")},
  };
  {
    OneInstance probe(QStringLiteral("OstrelInkorySingleInstance"));
    ASSERT_EQ(probe.start(), OneInstance::StartResult::failed) << probe.errorString().toStdString();
  }
  // An engine file of an earlier run, in the private folder the program's shares use.
  const std::string privateFolder = runtime + "/ostrelinkory/";
  ASSERT_EQ(::mkdir(privateFolder.c_str(), 0700), 0);
  const std::string left = privateFolder + "share-0a1b2c3d4e5f6071.tmp";
  writeFile(left, "deflated", 0600);

  QApplication &app = testApplication();
  configureApplication(app);
  // The window shows once the start is done: closing it ends the program.
  QTimer closeWhenShown;
  QObject::connect(&closeWhenShown, &QTimer::timeout, [&] {
    if (MainWindow *window = shownMainWindow()) {
      closeWhenShown.stop();
      window->close();
    }
  });
  closeWhenShown.start(10);
  bool endedEarly = false;
  EXPECT_EQ(runProgram(app, [&](int) { endedEarly = true; }), 0);
  ProcessQuit::resetForTests();
  EXPECT_FALSE(endedEarly);

  EXPECT_TRUE(std::filesystem::is_regular_file(left)) << "a start without the channel removed " << left;
}

}  // namespace
}  // namespace inkory::test
