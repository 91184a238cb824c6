// The folder that keeps the sign-in: the rule on the folder and the one above it, files
// reached through its descriptor, and (as root, with a throw-away second user) what
// another local user can and cannot do to it.
#include "platform/private_data_folder.h"

#include "platform/scratch.h"
#include "platform/user_secret_box.h"
#include "support/other_user.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <tuple>
#include <vector>

namespace inkory {
namespace {

namespace fs = std::filesystem;

using test::contentOf;
using test::modeOf;
using test::ScopedEnv;
using test::ScratchFolder;
using test::writeFile;
using Status = PrivateDataFolder::Status;
using Open = PrivateDataFolder::Open;

// A uid that no test user has: a folder given to it belongs to "another user".
constexpr uid_t kStranger = 4242;

// ---- the folder rule -----------------------------------------------------------------------

// <scratch>/home/Ostrel/Inkory as a case leaves it before the folder is opened.
struct Layout {
  const char *name;
  std::function<void(const std::string &home)> make;
  Open how;
  Status status;
  const char *problem;  // part of problem() when refused
  bool needsRoot;       // gives something away to another uid
};

void PrintTo(const Layout &layout, std::ostream *os)
{
  *os << layout.name;
}

void folders(const std::string &home, int ostrelMode, int inkoryMode)
{
  ASSERT_EQ(::mkdir((home + "/Ostrel").c_str(), 0700), 0);
  ASSERT_EQ(::chmod((home + "/Ostrel").c_str(), mode_t(ostrelMode)), 0);
  if (inkoryMode >= 0) {
    ASSERT_EQ(::mkdir((home + "/Ostrel/Inkory").c_str(), 0700), 0);
    ASSERT_EQ(::chmod((home + "/Ostrel/Inkory").c_str(), mode_t(inkoryMode)), 0);
  }
}

class DataFolderRule : public ::testing::TestWithParam<Layout> {};

TEST_P(DataFolderRule, DecidesOnTheFolderAndTheOneAboveIt)
{
  const Layout &layout = GetParam();
  if (layout.needsRoot && ::geteuid() != 0)
    GTEST_SKIP() << "giving a folder to another user needs root";
  ScratchFolder scratch;
  const std::string home = scratch.path("home");
  ASSERT_EQ(::mkdir(home.c_str(), 0755), 0);
  layout.make(home);
  const int ostrelBefore = modeOf(home + "/Ostrel");

  const PrivateDataFolder folder(home + "/Ostrel/Inkory/", layout.how, kProgramDataLevels);
  EXPECT_EQ(folder.status(), layout.status) << folder.problem();
  if (layout.status == Status::usable) {
    EXPECT_EQ(modeOf(home + "/Ostrel"), 0700);
    EXPECT_EQ(modeOf(home + "/Ostrel/Inkory"), 0700);
    EXPECT_TRUE(folder.problem().empty());
  } else if (layout.status == Status::refused) {
    EXPECT_NE(folder.problem().find(layout.problem), std::string::npos) << folder.problem();
    EXPECT_EQ(folder.descriptor(), -1);
  } else {
    EXPECT_EQ(modeOf(home + "/Ostrel/Inkory"), -1) << "made although only an existing folder was asked for";
  }
  // Nothing of another user's, and no link's target, is ever narrowed.
  if (layout.status == Status::refused) {
    EXPECT_EQ(modeOf(home + "/Ostrel"), ostrelBefore);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, DataFolderRule,
    ::testing::Values(Layout{"NothingYetMade", [](const std::string &) {}, Open::create, Status::usable, "", false},
                      Layout{"NothingYetRead", [](const std::string &) {}, Open::existing, Status::missing, "", false},
                      Layout{"OstrelOnlyRead", [](const std::string &home) { folders(home, 0777, -1); }, Open::existing,
                             Status::missing, "", false},
                      Layout{"BothOpenNarrowed", [](const std::string &home) { folders(home, 0777, 0755); },
                             Open::existing, Status::usable, "", false},
                      Layout{"GroupOpenNarrowed", [](const std::string &home) { folders(home, 0770, 0750); },
                             Open::create, Status::usable, "", false},
                      Layout{"OstrelShared", [](const std::string &home) { folders(home, 01777, 0700); },
                             Open::existing, Status::refused, "Ostrel is a shared folder", false},
                      Layout{"DataHomeALink",
                             [](const std::string &home) {
                               const std::string real = home + "-real";
                               ASSERT_EQ(::rename(home.c_str(), real.c_str()), 0);
                               ASSERT_EQ(::symlink(real.c_str(), home.c_str()), 0);
                             },
                             Open::create, Status::usable, "", false},
                      Layout{"OstrelALink",
                             [](const std::string &home) {
                               ASSERT_EQ(::mkdir((home + "/elsewhere").c_str(), 0777), 0);
                               ASSERT_EQ(::chmod((home + "/elsewhere").c_str(), 0777), 0);
                               ASSERT_EQ(::symlink("elsewhere", (home + "/Ostrel").c_str()), 0);
                             },
                             Open::create, Status::refused, "Ostrel is a symbolic link", false},
                      Layout{"InkoryALink",
                             [](const std::string &home) {
                               folders(home, 0700, -1);
                               ASSERT_EQ(::mkdir((home + "/elsewhere").c_str(), 0700), 0);
                               ASSERT_EQ(::symlink("../elsewhere", (home + "/Ostrel/Inkory").c_str()), 0);
                             },
                             Open::existing, Status::refused, "Inkory is a symbolic link", false},
                      Layout{"InkoryAFile",
                             [](const std::string &home) {
                               folders(home, 0700, -1);
                               writeFile(home + "/Ostrel/Inkory", "x", 0600);
                             },
                             Open::create, Status::refused, "Inkory is not a folder", false},
                      Layout{"OstrelOfAnotherUser",
                             [](const std::string &home) {
                               folders(home, 0777, 0700);
                               ASSERT_EQ(::chown((home + "/Ostrel").c_str(), kStranger, kStranger), 0);
                             },
                             Open::existing, Status::refused, "Ostrel belongs to another user (uid 4242)", true},
                      Layout{"InkoryOfAnotherUser",
                             [](const std::string &home) {
                               folders(home, 0700, 0755);
                               ASSERT_EQ(::chown((home + "/Ostrel/Inkory").c_str(), kStranger, kStranger), 0);
                             },
                             Open::create, Status::refused, "Inkory belongs to another user (uid 4242)", true}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(DataFolderPath, NeedsAnAbsolutePathWithAFolderAboveIt)
{
  for (const char *bad : {"", "relative/Ostrel/Inkory", "/Inkory", "/Inkory/"}) {
    const PrivateDataFolder folder(bad, Open::existing, kProgramDataLevels);
    EXPECT_EQ(folder.status(), Status::refused) << bad;
    EXPECT_FALSE(folder.problem().empty()) << bad;
  }
}

// Only the folders the caller names as the program's own are ever narrowed: a key folder
// of one level in a folder that others share leaves that folder as it is.
TEST(DataFolderPath, NothingAboveTheProgramsOwnFoldersIsChanged)
{
  ScratchFolder scratch;
  ASSERT_EQ(::chmod(scratch.path().c_str(), 0755), 0);
  const PrivateDataFolder folder(scratch.path("keys") + "/", Open::create);
  ASSERT_TRUE(folder.usable()) << folder.problem();
  EXPECT_EQ(modeOf(scratch.path("keys")), 0700);
  EXPECT_EQ(modeOf(scratch.path()), 0755);
}

// ---- files through the folder ----------------------------------------------------------

class DataFolderFiles : public ::testing::Test {
protected:
  ScratchFolder scratch;
  std::string path = scratch.path("Ostrel/Inkory");
};

TEST_F(DataFolderFiles, ReadNarrowsAnOpenFileOfTheUsersAndRefusesAnyOtherWithoutTouchingIt)
{
  PrivateDataFolder made(path, Open::create, kProgramDataLevels);
  ASSERT_TRUE(made.usable()) << made.problem();
  // Open to its group only, or to others only: still narrowed.
  for (const auto &[name, mode] : {std::pair{"open", 0644}, {"group-open", 0640}, {"others-open", 0604}})
    writeFile(path + "/" + name, "sign-in", mode_t(mode));
  writeFile(path + "/huge", std::string(65, 'x'), 0644);
  ASSERT_EQ(::mkfifo((path + "/fifo").c_str(), 0644), 0);
  ASSERT_EQ(::chmod((path + "/fifo").c_str(), 0644), 0);
  ASSERT_EQ(::symlink("open", (path + "/link").c_str()), 0);
  ASSERT_EQ(::mkdir((path + "/folder").c_str(), 0755), 0);
  ASSERT_EQ(::chmod((path + "/folder").c_str(), 0755), 0);
  // A file of the user's that anyone may write, and a second name of it in the folder.
  const std::string outside = scratch.path("outside");
  writeFile(outside, "theirs", 0666);
  ASSERT_EQ(::link(outside.c_str(), (path + "/second-name").c_str()), 0);
  const struct {
    const char *name;
    FileRead result;
    const char *bytes;
    int modeAfter;       // -1: nothing there
    const char *notice;  // what the line for the user says after the file's path; "": no line
  } cases[] = {
      {"open", FileRead::ok, "sign-in", 0600, " was open to other users (mode 0644) and is now owner-only"},
      {"group-open", FileRead::ok, "sign-in", 0600, " was open to other users (mode 0640) and is now owner-only"},
      {"others-open", FileRead::ok, "sign-in", 0600, " was open to other users (mode 0604) and is now owner-only"},
      {"missing", FileRead::missing, "", -1, ""},
      {"huge", FileRead::unusable, "", 0644, " is not used: it is larger than 64 bytes"},
      {"fifo", FileRead::unusable, "", 0644, " is not used: it is not a regular file"},
      {"link", FileRead::unusable, "", 0777, " is not used: it is a symbolic link"},
      {"folder", FileRead::unusable, "", 0755, " is not used: it is a folder"},
      {"second-name", FileRead::unusable, "", 0666, " is not used: it has 2 names"},
      {"../Inkory/open", FileRead::unusable, "", 0600, ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder object each time, as each read of the program makes one; a FIFO must
    // not hold the read.
    auto read = std::async(std::launch::async, [&] {
      std::string bytes = "stale";
      std::string notice = "stale";
      PrivateDataFolder folder(path, Open::existing, kProgramDataLevels);
      const FileRead result = folder.read(c.name, 64, bytes, &notice);
      return std::make_tuple(result, bytes, notice);
    });
    ASSERT_EQ(read.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    const auto [result, bytes, notice] = read.get();
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(bytes, c.bytes);
    EXPECT_EQ(modeOf(path + "/" + c.name), c.modeAfter);
    if (*c.notice)
      EXPECT_EQ(notice.rfind(path + "/" + c.name + c.notice, 0), 0u) << notice;
    else
      EXPECT_EQ(notice, "");
  }
  EXPECT_EQ(modeOf(outside), 0666);
  EXPECT_EQ(contentOf(outside), "theirs");
}

TEST_F(DataFolderFiles, WritesGoThroughTheFolderOpenedEvenWhenItsNameIsTakenMeanwhile)
{
  PrivateDataFolder folder(path, Open::create, kProgramDataLevels);
  ASSERT_TRUE(folder.usable()) << folder.problem();
  // The folder's name now leads somewhere else: the file still lands in the folder opened.
  ASSERT_EQ(::rename(path.c_str(), (path + "-moved").c_str()), 0);
  ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
  ASSERT_TRUE(folder.write(".storage", "first"));
  EXPECT_EQ(contentOf(path + "-moved/.storage"), "first");
  EXPECT_EQ(modeOf(path + "-moved/.storage"), 0600);
  EXPECT_TRUE(fs::is_empty(path));

  // Replace::no keeps what is there; Replace::yes replaces it; no temporary stays.
  EXPECT_TRUE(folder.write(".storage", "second", PrivateDataFolder::Replace::no));
  EXPECT_EQ(contentOf(path + "-moved/.storage"), "first");
  EXPECT_TRUE(folder.write(".storage", "third"));
  EXPECT_EQ(contentOf(path + "-moved/.storage"), "third");
  EXPECT_EQ(std::distance(fs::directory_iterator(path + "-moved"), fs::directory_iterator()), 1);

  EXPECT_FALSE(folder.write("a/b", "x"));
  EXPECT_TRUE(folder.remove(".storage"));
  EXPECT_FALSE(folder.remove(".storage"));
  EXPECT_TRUE(fs::is_empty(path + "-moved"));
}

// Runs body in a child process, so that what it changes of the process (a file size limit)
// stays there: its exit code, -1 when it did not exit.
int exitCodeInChild(const std::function<int()> &body)
{
  const pid_t child = ::fork();
  if (child == 0)
    ::_exit(body());
  if (child < 0)
    return -1;
  int status = 0;
  while (::waitpid(child, &status, 0) < 0)
    if (errno != EINTR)
      return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A write cut short (the disk or the user's quota full, here a file size limit) or whose
// name cannot be given leaves the name as it was and no temporary behind.
TEST_F(DataFolderFiles, AWriteThatFailsKeepsWhatHadTheNameAndLeavesNoTemporary)
{
  using Replace = PrivateDataFolder::Replace;
  enum class Before { nothing, file, busyFolder };
  const struct {
    const char *name;
    Before before;
    Replace replace;
    bool cut;  // a file size limit stops the write part way
  } cases[] = {
      {"cut short, replacing a file", Before::file, Replace::yes, true},
      {"cut short, replacing nothing", Before::nothing, Replace::yes, true},
      {"cut short, kept if there, nothing there", Before::nothing, Replace::no, true},
      {"cut short, kept if there, a file there", Before::file, Replace::no, true},
      {"the name taken by a folder that is not empty", Before::busyFolder, Replace::yes, false},
  };
  ASSERT_TRUE(PrivateDataFolder(path, Open::create, kProgramDataLevels).usable());
  const std::string state = path + "/.storage";
  const std::string bytes(4096, 's');
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(state);
    if (c.before == Before::file)
      writeFile(state, "old sign-in", 0600);
    if (c.before == Before::busyFolder) {
      ASSERT_EQ(::mkdir(state.c_str(), 0700), 0);
      writeFile(state + "/inside", "kept", 0600);
    }

    const int result = exitCodeInChild([&] {
      if (c.cut) {
        ::signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit {};
        if (::getrlimit(RLIMIT_FSIZE, &limit) != 0)
          return 2;
        limit.rlim_cur = 16;
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
          return 2;
      }
      PrivateDataFolder folder(path, Open::existing, kProgramDataLevels);
      if (!folder.usable())
        return 3;
      return folder.write(".storage", bytes, c.replace) ? 1 : 0;
    });
    EXPECT_EQ(result, 0) << "1: the failed write was reported done";

    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(path))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, c.before == Before::nothing ? std::vector<std::string>{} : std::vector<std::string>{".storage"})
        << "a temporary or a cut file was left";
    switch (c.before) {
    case Before::nothing:
      break;
    case Before::file:
      EXPECT_EQ(contentOf(state), "old sign-in");
      break;
    case Before::busyFolder:
      EXPECT_EQ(contentOf(state + "/inside"), "kept");
      break;
    }
  }
}

TEST_F(DataFolderFiles, ARefusedFolderIsNeitherReadWrittenNorEmptied)
{
  ASSERT_EQ(::mkdir(scratch.path("Ostrel").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(scratch.path("elsewhere").c_str(), 0700), 0);
  writeFile(scratch.path("elsewhere/.storage"), "theirs", 0600);
  ASSERT_EQ(::symlink("../elsewhere", path.c_str()), 0);
  PrivateDataFolder folder(path, Open::create, kProgramDataLevels);
  ASSERT_EQ(folder.status(), Status::refused);
  std::string bytes;
  EXPECT_EQ(folder.read(".storage", 64, bytes), FileRead::unusable);
  EXPECT_FALSE(folder.write(".storage", "ours"));
  EXPECT_FALSE(folder.remove(".storage"));
  EXPECT_EQ(contentOf(scratch.path("elsewhere/.storage")), "theirs");
}

// ---- another local user ---------------------------------------------------------------------

// <commons>/data/Ostrel/Inkory: the data home root's and open to all users, the folders
// below it as each test leaves them.
class DataFolderOtherUser : public ::testing::Test {
protected:
  void SetUp() override
  {
    INKORY_REQUIRE_ROOT();
    other_.emplace();
    home_ = other_->commons() + "/data";
    ASSERT_EQ(::mkdir(home_.c_str(), 0755), 0);
    ASSERT_EQ(::chmod(home_.c_str(), 0755), 0);
  }
  const test::OtherUser &other() const { return *other_; }
  std::string ostrel() const { return home_ + "/Ostrel"; }
  std::string inkory() const { return home_ + "/Ostrel/Inkory"; }

  std::optional<test::OtherUser> other_;
  std::string home_;
};

TEST_F(DataFolderOtherUser, AnOstrelOpenToAllIsClosedOnceTheProgramOpensItsFolder)
{
  folders(home_, 0777, 0700);
  // Open as found: the other user can make things in it.
  ASSERT_EQ(other().run({"mkdir", ostrel() + "/theirs"}), 0);
  ASSERT_EQ(::rmdir((ostrel() + "/theirs").c_str()), 0);

  PrivateDataFolder folder(inkory(), Open::existing, kProgramDataLevels);
  ASSERT_TRUE(folder.usable()) << folder.problem();
  EXPECT_EQ(modeOf(ostrel()), 0700);
  EXPECT_NE(other().run({"mkdir", ostrel() + "/theirs"}), 0);
  EXPECT_FALSE(fs::exists(ostrel() + "/theirs"));
}

TEST_F(DataFolderOtherUser, AStateFileOthersCouldReadIsNarrowedWhenRead)
{
  folders(home_, 0755, 0755);
  writeFile(inkory() + "/.storage", "sealed sign-in", 0644);
  ASSERT_EQ(other().run({"cat", inkory() + "/.storage"}), 0) << "the other user could not read it to begin with";

  PrivateDataFolder folder(inkory(), Open::existing, kProgramDataLevels);
  std::string bytes;
  ASSERT_EQ(folder.read(".storage", 8192, bytes), FileRead::ok);
  EXPECT_EQ(bytes, "sealed sign-in");
  EXPECT_EQ(modeOf(inkory() + "/.storage"), 0600);
  // Had the folders not been narrowed, the file's own mode would still keep them out.
  ASSERT_EQ(::chmod(ostrel().c_str(), 0755), 0);
  ASSERT_EQ(::chmod(inkory().c_str(), 0755), 0);
  EXPECT_NE(other().run({"cat", inkory() + "/.storage"}), 0);
}

// With Ostrel left open, the other user moves Inkory aside and puts a folder of their own
// in its place, holding a state file and a key file of their own. Nothing there is read,
// and no key of ours goes into it.
TEST_F(DataFolderOtherUser, AnInkoryPutThereByAnotherUserIsNotUsed)
{
  folders(home_, 0777, 0700);
  // Their files, made with a key-file store of theirs, left where they can copy them in.
  ScratchFolder sealing;
  const std::string sealFolder = sealing.path("Ostrel/Inkory/");
  ASSERT_TRUE(fs::create_directories(sealFolder));
  ScopedEnv noBus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + sealing.path("no-bus-here"));
  const auto theirBlob = makeUserSecretBox(sealFolder, kProgramDataLevels)->seal("their sign-in");
  ASSERT_TRUE(theirBlob.has_value());
  const std::string plant = other().commons() + "/plant";
  writeFile(plant + ".storage", *theirBlob, 0644);
  writeFile(plant + ".storage-key", contentOf(sealFolder + ".storage-key"), 0644);
  ASSERT_EQ(other().run({"mv", inkory(), inkory() + ".old"}), 0);
  ASSERT_EQ(other().run({"mkdir", "-m", "0755", inkory()}), 0);
  for (const std::string name : {".storage", ".storage-key"})
    ASSERT_EQ(other().run({"cp", plant + name, inkory() + "/" + name}), 0);
  const std::string theirKey = contentOf(inkory() + "/.storage-key");

  PrivateDataFolder folder(inkory(), Open::existing, kProgramDataLevels);
  EXPECT_EQ(folder.status(), Status::refused);
  EXPECT_NE(folder.problem().find(inkory() + " belongs to another user"), std::string::npos) << folder.problem();
  std::string bytes;
  EXPECT_EQ(folder.read(".storage", 8192, bytes), FileRead::unusable);

  // The key store neither opens their blob with their key nor puts a key of its own there.
  auto box = makeUserSecretBox(inkory() + "/", kProgramDataLevels);
  std::string plain;
  EXPECT_EQ(box->open(*theirBlob, plain), OpenResult::storeUnavailable);
  EXPECT_TRUE(plain.empty());
  EXPECT_EQ(box->seal("our sign-in"), std::nullopt);
  EXPECT_EQ(contentOf(inkory() + "/.storage-key"), theirKey);
  EXPECT_EQ(contentOf(inkory() + "/.storage"), *theirBlob);
  EXPECT_EQ(modeOf(inkory() + "/.storage"), 0644) << "a file of theirs was changed";
  EXPECT_EQ(std::distance(fs::directory_iterator(inkory()), fs::directory_iterator()), 2);
}

}  // namespace
}  // namespace inkory
