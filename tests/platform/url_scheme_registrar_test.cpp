// The URL-scheme registration judged by the freedesktop tools themselves: the entry must
// pass desktop-file-validate, xdg-mime must name it the default handler, and both
// `gio open` and xdg-open's generic mode (no desktop environment, only DISPLAY set) must
// start the registered program with the URL. Everything happens in a private home: HOME,
// XDG_DATA_HOME, XDG_CONFIG_HOME and the system folders all point into a scratch folder.
#include "platform/url_scheme_registrar.h"

#include "platform/scratch.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace inkory {
namespace {

using test::contentOf;
using test::ScopedEnv;
using test::ScratchFolder;
using test::writeFile;

constexpr const char *kSignInUrl =
    "ostrelinkory://signin/?authResponse=eyJ0eXAiOiJKV1QifQ.eyJhIjoxfQ.c2ln&x=$(touch%20pwned)";

// ---- Exec quoting ---------------------------------------------------------------------

struct QuoteCase {
  const char *path;
  const char *written;  // as it stands in the file
};

TEST(DesktopExecArgument, QuotesOnlyWhatTheDesktopEntryRulesReserve)
{
  const QuoteCase cases[] = {
      {"/usr/bin/OstrelInkory", "/usr/bin/OstrelInkory"},
      {"/opt/Ostrel-Inkory_1.0/bin/app=x,y+z", "/opt/Ostrel-Inkory_1.0/bin/app=x,y+z"},
      {"/opt/Grüße/OstrelInkory", "/opt/Grüße/OstrelInkory"},
      {"/opt/100%/app", "/opt/100%%/app"},
      {"/home/a b/app", "\"/home/a b/app\""},
      {"/home/a'b/app", "\"/home/a'b/app\""},
      {"/home/~x/app", "\"/home/~x/app\""},
      {"/p/a;b&c|d<e>f*g?h#i(j)k", "\"/p/a;b&c|d<e>f*g?h#i(j)k\""},
      // Inside the quotes '"', '`', '$' and '\' take a backslash; then the file's own
      // escaping doubles every backslash.
      {"/p/a\"b", "\"/p/a\\\\\"b\""},
      {"/p/a$b", "\"/p/a\\\\$b\""},
      {"/p/a`b", "\"/p/a\\\\`b\""},
      {"/p/a\\b", "\"/p/a\\\\\\\\b\""},
      {"/p/a b%c", "\"/p/a b%%c\""},
      {"/p/a\tb\nc", "\"/p/a\\tb\\nc\""},
  };
  for (const QuoteCase &c : cases)
    EXPECT_EQ(desktopExecArgument(c.path), c.written) << c.path;
}

TEST(UserDataHome, TakesAnAbsoluteXdgDataHomeElseTheHomeFolder)
{
  ScopedEnv home("HOME", "/home/someone");
  {
    ScopedEnv data("XDG_DATA_HOME", "/data/here/");
    EXPECT_EQ(userDataHome(), "/data/here/");
  }
  {
    ScopedEnv data("XDG_DATA_HOME", "relative/data");  // not absolute: ignored, as the rules say
    EXPECT_EQ(userDataHome(), "/home/someone/.local/share");
  }
  ScopedEnv data("XDG_DATA_HOME", std::nullopt);
  EXPECT_EQ(userDataHome(), "/home/someone/.local/share");
}

// ---- a private desktop --------------------------------------------------------------

struct RunResult {
  int exitCode = -1;
  std::string output;  // standard output and error together
};

// Runs argv with exactly env (no shell), waiting at most 30 s.
RunResult run(const std::vector<std::string> &argv, const std::map<std::string, std::string> &env,
              const std::string &outputFile)
{
  std::vector<char *> args;
  for (const auto &a : argv)
    args.push_back(const_cast<char *>(a.c_str()));
  args.push_back(nullptr);
  std::vector<std::string> envText;
  for (const auto &[k, v] : env)
    envText.push_back(k + "=" + v);
  std::vector<char *> envp;
  for (auto &e : envText)
    envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  pid_t pid = 0;
  RunResult result;
  const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    result.output = "cannot start " + argv[0];
    return result;
  }
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      result.output = argv[0] + " hung";
      return result;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.output = contentOf(outputFile);
  return result;
}

std::vector<std::string> splitNul(const std::string &text)
{
  std::vector<std::string> parts;
  std::string current;
  for (char c : text) {
    if (c == '\0') {
      parts.push_back(current);
      current.clear();
    } else {
      current += c;
    }
  }
  return parts;
}

class PrivateDesktop : public ::testing::Test {
protected:
  void SetUp() override
  {
    for (const char *tool : {"xdg-mime", "xdg-open", "gio", "desktop-file-validate"})
      ASSERT_EQ(run({"sh", "-c", std::string("command -v ") + tool}, baseEnv(), scratch.path("probe")).exitCode, 0)
          << tool << " is missing (tools/debian-packages.txt lists its package)";
    for (const char *folder : {"home", "data", "config", "sysdata", "sysconfig"})
      std::filesystem::create_directories(scratch.path(folder));
  }

  // The environment of a person with no desktop environment and only this home.
  std::map<std::string, std::string> baseEnv() const
  {
    return {{"PATH", "/usr/local/bin:/usr/bin:/bin"},
            {"HOME", scratch.path("home")},
            {"XDG_DATA_HOME", dataHome()},
            {"XDG_CONFIG_HOME", scratch.path("config")},
            {"XDG_DATA_DIRS", scratch.path("sysdata")},
            {"XDG_CONFIG_DIRS", scratch.path("sysconfig")},
            {"RECORD", scratch.path("record")},
            // Should the handler not be found, xdg-open tries browsers; give it none.
            {"BROWSER", "false"}};
  }

  virtual std::string dataHome() const { return scratch.path("data"); }

  // The same environment inside this process, for the registration and its xdg-mime.
  void enterPrivateEnvironment()
  {
    for (const auto &[name, value] : baseEnv())
      scoped.emplace_back(std::make_unique<ScopedEnv>(name, value));
    for (const char *name : {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION", "KDE_SESSION_VERSION",
                             "GNOME_DESKTOP_SESSION_ID", "XDG_SESSION_DESKTOP", "DISPLAY", "WAYLAND_DISPLAY"})
      scoped.emplace_back(std::make_unique<ScopedEnv>(name, std::nullopt));
  }

  // A stand-in for the program: records the arguments it was started with.
  std::string makeStandIn(const std::string &folder, const std::string &name)
  {
    std::filesystem::create_directories(folder);
    const std::string path = folder + "/" + name;
    writeFile(path, "#!/bin/sh\nprintf '%s\\0' \"$0\" \"$@\" > \"$RECORD.part\" && mv \"$RECORD.part\" \"$RECORD\"\n",
              0755);
    return path;
  }

  std::string entryPath() const { return dataHome() + "/applications/" + kUrlSchemeDesktopFile; }

  std::string execLine() const
  {
    std::istringstream in(contentOf(entryPath()));
    for (std::string line; std::getline(in, line);)
      if (line.rfind("Exec=", 0) == 0)
        return line.substr(5);
    return {};
  }

  // The arguments the stand-in received, once it has run (empty after 60 s without).
  std::vector<std::string> recordedArguments()
  {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!std::filesystem::exists(scratch.path("record")) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    auto args = splitNul(contentOf(scratch.path("record")));
    std::filesystem::remove(scratch.path("record"));
    return args;
  }

  RunResult gioOpen(const std::string &url)
  {
    auto env = baseEnv();
    // No session bus, and none started on the way (dbus-launch would start one for X).
    env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + scratch.path("no-bus");
    return run({"gio", "open", url}, env, scratch.path("gio.out"));
  }

  RunResult xdgOpen(const std::string &url)
  {
    auto env = baseEnv();
    env["DISPLAY"] = ":97";  // generic mode: a display, no desktop environment
    env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + scratch.path("no-bus");
    return run({"xdg-open", url}, env, scratch.path("xdg-open.out"));
  }

  void expectValidEntry()
  {
    const RunResult valid = run({"desktop-file-validate", entryPath()}, baseEnv(), scratch.path("validate.out"));
    EXPECT_EQ(valid.exitCode, 0) << valid.output;
    EXPECT_EQ(valid.output, "");
  }

  void expectValidDefaultHandler()
  {
    expectValidEntry();
    const RunResult query =
        run({"xdg-mime", "query", "default", "x-scheme-handler/ostrelinkory"}, baseEnv(), scratch.path("query.out"));
    EXPECT_EQ(query.exitCode, 0) << query.output;
    EXPECT_EQ(query.output, "ostrelinkory.desktop\n");
  }

  ScratchFolder scratch;
  std::vector<std::unique_ptr<ScopedEnv>> scoped;
};

TEST_F(PrivateDesktop, PlainPathIsTheDefaultHandlerForBothLaunchers)
{
  enterPrivateEnvironment();
  const std::string program = makeStandIn(scratch.path("bin"), "OstrelInkory");
  ASSERT_TRUE(registerUrlProtocolFor(program));

  EXPECT_EQ(execLine(), program + " %u");
  EXPECT_FALSE(std::filesystem::exists(dataHome() + "/ostrelinkory"));
  expectValidDefaultHandler();

  const RunResult viaGio = gioOpen(kSignInUrl);
  EXPECT_EQ(viaGio.exitCode, 0) << viaGio.output;
  EXPECT_EQ(recordedArguments(), (std::vector<std::string>{program, kSignInUrl}));
  const RunResult viaXdgOpen = xdgOpen(kSignInUrl);
  EXPECT_EQ(viaXdgOpen.exitCode, 0) << viaXdgOpen.output;
  EXPECT_EQ(recordedArguments(), (std::vector<std::string>{program, kSignInUrl}));
  EXPECT_FALSE(std::filesystem::exists(scratch.path("home/pwned")));
  EXPECT_FALSE(std::filesystem::exists("pwned"));
}

TEST_F(PrivateDesktop, PathWithASpaceReachesTheProgramUnderBothLaunchers)
{
  enterPrivateEnvironment();
  const std::string program = makeStandIn(scratch.path("Program Files/Ostrel Inkory"), "Ostrel Inkory");
  ASSERT_TRUE(registerUrlProtocolFor(program));

  // xdg-open cannot start a quoted path, so Exec names a link without spaces.
  const std::string link = dataHome() + "/ostrelinkory/OstrelInkory";
  EXPECT_EQ(execLine(), link + " %u");
  EXPECT_EQ(std::filesystem::read_symlink(link), program);
  expectValidDefaultHandler();

  const RunResult viaGio = gioOpen(kSignInUrl);
  EXPECT_EQ(viaGio.exitCode, 0) << viaGio.output;
  EXPECT_EQ(recordedArguments(), (std::vector<std::string>{link, kSignInUrl}));
  const RunResult viaXdgOpen = xdgOpen(kSignInUrl);
  EXPECT_EQ(viaXdgOpen.exitCode, 0) << viaXdgOpen.output;
  EXPECT_EQ(recordedArguments(), (std::vector<std::string>{link, kSignInUrl}));
}

TEST_F(PrivateDesktop, MovedProgramRegistersItsNewPlaceAndDropsTheOldLink)
{
  enterPrivateEnvironment();
  const std::string first = makeStandIn(scratch.path("old place"), "OstrelInkory");
  ASSERT_TRUE(registerUrlProtocolFor(first));
  const std::string link = dataHome() + "/ostrelinkory/OstrelInkory";
  ASSERT_EQ(std::filesystem::read_symlink(link), first);

  const std::string second = makeStandIn(scratch.path("100% place"), "OstrelInkory");
  ASSERT_TRUE(registerUrlProtocolFor(second));
  EXPECT_EQ(std::filesystem::read_symlink(link), second);

  const std::string third = makeStandIn(scratch.path("plain"), "OstrelInkory");
  ASSERT_TRUE(registerUrlProtocolFor(third));
  EXPECT_EQ(execLine(), third + " %u");
  EXPECT_FALSE(std::filesystem::is_symlink(link));
  expectValidDefaultHandler();
  gioOpen("ostrelinkory://x");
  EXPECT_EQ(recordedArguments(), (std::vector<std::string>{third, "ostrelinkory://x"}));
}

// A data home that itself needs quoting leaves no unquoted place for a link; the entry
// then names the program quoted, which gio (and every desktop environment) reads. A '%'
// in such a path is beyond reach: GLib looks for the program before it undoes "%%".
class QuotedDataHome : public PrivateDesktop {
protected:
  std::string dataHome() const override { return scratch.path("my data"); }
};

TEST_F(QuotedDataHome, QuotedPathWithReservedCharactersReachesTheProgramUnderGio)
{
  enterPrivateEnvironment();
  const std::string program = makeStandIn(scratch.path("a b$c\"d`e\\f'h"), "Ostrel Inkory");
  ASSERT_TRUE(registerUrlProtocolFor(program));

  EXPECT_EQ(execLine(), desktopExecArgument(program) + " %u");
  EXPECT_FALSE(std::filesystem::exists(dataHome() + "/ostrelinkory"));
  expectValidEntry();
  // xdg-mime's query looks the program up by plain splitting too and cannot confirm a
  // quoted one; the default it wrote is read straight from its list.
  EXPECT_NE(
      contentOf(scratch.path("config/mimeapps.list")).find("\nx-scheme-handler/ostrelinkory=ostrelinkory.desktop\n"),
      std::string::npos);
  const RunResult viaGio = gioOpen(kSignInUrl);
  EXPECT_EQ(viaGio.exitCode, 0) << viaGio.output;
  EXPECT_EQ(recordedArguments(), (std::vector<std::string>{program, kSignInUrl}));
}

TEST_F(PrivateDesktop, FailuresAreReportedAndNothingEscapes)
{
  enterPrivateEnvironment();
  const std::string program = makeStandIn(scratch.path("bin"), "OstrelInkory");
  EXPECT_FALSE(registerUrlProtocolFor("relative/OstrelInkory"));
  EXPECT_FALSE(registerUrlProtocolFor(""));
  EXPECT_FALSE(std::filesystem::exists(entryPath()));

  {
    // No xdg-mime to be found: the entry is written but cannot be made the default.
    ScopedEnv path("PATH", scratch.path("empty-path"));
    EXPECT_FALSE(registerUrlProtocolFor(program));
  }
  {
    // Something that is not a folder where the entries go.
    std::filesystem::remove_all(dataHome() + "/applications");
    writeFile(dataHome() + "/applications", "not a folder");
    EXPECT_FALSE(registerUrlProtocolFor(program));
    std::filesystem::remove(dataHome() + "/applications");
  }
  {
    ScopedEnv data("XDG_DATA_HOME", std::nullopt);
    ScopedEnv home("HOME", scratch.path("home"));
    EXPECT_TRUE(registerUrlProtocolFor(program));
    EXPECT_TRUE(std::filesystem::exists(scratch.path("home/.local/share/applications/ostrelinkory.desktop")));
  }
}

// Whether the entry became the default is xdg-mime's word alone: only a zero exit within
// the limit counts. A hung xdg-mime is killed with what it started (it is a shell script).
TEST_F(PrivateDesktop, OnlyAnXdgMimeThatSucceedsInTimeMakesARegistration)
{
  enterPrivateEnvironment();
  const std::string program = makeStandIn(scratch.path("bin"), "OstrelInkory");
  const std::string childRecord = scratch.path("xdg-mime-child");
  const struct {
    const char *name;
    const char *body;
    std::chrono::seconds limit;  // short only where it is meant to run out
    bool registered;
  } cases[] = {
      {"exits 0", "exit 0", std::chrono::seconds(60), true},
      {"exits 1", "exit 1", std::chrono::seconds(60), false},
      {"killed by a signal", "kill -TERM $$", std::chrono::seconds(60), false},
      // A child that outlives its shell unless its whole group is killed.
      {"hangs", "sleep 600 & echo $! > \"$XDG_MIME_CHILD\"; wait", std::chrono::seconds(3), false},
  };
  ScopedEnv childVariable("XDG_MIME_CHILD", childRecord);
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(childRecord);
    const std::string folder = scratch.path(std::string("xdg-mime ") + c.name);
    std::filesystem::create_directories(folder);
    writeFile(folder + "/xdg-mime", std::string("#!/bin/sh\n") + c.body + "\n", 0755);
    ScopedEnv path("PATH", folder + ":/usr/bin:/bin");

    EXPECT_EQ(registerUrlProtocolFor(program, c.limit), c.registered);
    // The entry itself is written before xdg-mime runs, whatever it answers.
    EXPECT_EQ(execLine(), program + " %u");

    if (!std::filesystem::exists(childRecord))
      continue;
    const pid_t child = std::stoi(contentOf(childRecord));
    // Gone, or a zombie waiting for whoever adopted it.
    const auto gone = [child] {
      std::ifstream stat("/proc/" + std::to_string(child) + "/stat");
      std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
      return text.empty() || text.substr(text.rfind(')') + 2, 1) == "Z";
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!gone() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(gone()) << "xdg-mime's child " << child << " outlived the time limit";
    if (!gone())
      ::kill(child, SIGKILL);
  }
  EXPECT_TRUE(std::filesystem::exists(childRecord)) << "the hanging stand-in never started its child";
}

TEST_F(PrivateDesktop, RunningExecutableRegistersItself)
{
  enterPrivateEnvironment();
  ASSERT_TRUE(registerUrlProtocol());
  const std::string self = std::filesystem::canonical("/proc/self/exe").string();
  const std::string link = dataHome() + "/ostrelinkory/OstrelInkory";
  if (std::filesystem::is_symlink(link)) {  // a checkout whose path needs quoting
    EXPECT_EQ(std::filesystem::read_symlink(link), self);
    EXPECT_EQ(execLine(), link + " %u");
  } else {
    EXPECT_EQ(execLine(), self + " %u");
  }
}

}  // namespace
}  // namespace inkory
