/*
 * Tests the owner-only file helpers on real folders and files made inside a fresh scratch folder:
 * each test builds an on-disk situation, calls the helper and checks the modes, contents and
 * leftover names. The folder tests cover ensurePrivateFolder and how privateTempFolder chooses
 * between the runtime folder and the cache folders named by environment variables set through
 * ScopedEnv. The file tests cover exclusive creation, atomic replacement, capped reads, private
 * copies and opening by device and inode. ScopedUmask widens or narrows the process umask so that
 * the modes checked come from the helpers and not from the mask. Checks that need root are
 * skipped, or left out, for other users.
 */
#include "platform/private_files.h"

#include "platform/private_files_internal.h"
#include "platform/scratch.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <deque>
#include <functional>
#include <future>
#include <optional>
#include <set>

namespace inkory {
namespace {

using test::contentOf;
using test::modeOf;
using test::ScopedEnv;
using test::ScratchFolder;
using test::writeFile;

// Restores the umask at the end of a test that widened it.
class ScopedUmask {
public:
  // umask returns the mask it replaces, so one call both installs the new mask and keeps the old
  // one for the destructor.
  explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(old_); }

private:
  // The mask in force before construction, put back unchanged on destruction.
  mode_t old_;
};

// ---- ensurePrivateFolder -------------------------------------------------------------

struct FolderStart {
  // Used by PrintTo and by the suite's name generator, so it must stay a valid test-name fragment.
  const char *name;
  int existingMode;  // -1: the folder does not exist yet
  // True: the folder is a/b in the scratch folder with neither level present, so the parent must
  // be created as well.
  bool missingParent;
};

// Lets gtest print a parameter by its name in failure messages instead of dumping its bytes.
void PrintTo(const FolderStart &start, std::ostream *os)
{
  *os << start.name;
}

class PrivateFolderStart : public ::testing::TestWithParam<FolderStart> {};

TEST_P(PrivateFolderStart, EndsAsAnOwnerOnlyFolder)
{
  // With a zero umask, nothing masks a wider mode, so the 0700 checked below must come from
  // ensurePrivateFolder itself.
  ScopedUmask wide(0);
  ScratchFolder scratch;
  const std::string folder = GetParam().missingParent ? scratch.path("a/b") : scratch.path("f");
  if (GetParam().existingMode >= 0) {
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    // chmod sets the starting mode exactly, whatever mkdir made of it, for example 01777 for the
    // sticky world-writable case.
    ASSERT_EQ(::chmod(folder.c_str(), mode_t(GetParam().existingMode)), 0);
  }
  // The trailing slash is deliberate: a folder named that way must still be found and narrowed.
  EXPECT_TRUE(ensurePrivateFolder(folder + "/"));
  EXPECT_EQ(modeOf(folder), 0700);
  if (GetParam().missingParent) {
    // A parent made along the way must be owner-only too, not just the last folder.
    EXPECT_EQ(modeOf(scratch.path("a")), 0700);
  }
}

// The lambda names each instance after FolderStart::name, so a failure reads, for example,
// Starts/PrivateFolderStart.EndsAsAnOwnerOnlyFolder/Open0755.
INSTANTIATE_TEST_SUITE_P(
    Starts, PrivateFolderStart,
    ::testing::Values(FolderStart{"Missing", -1, false}, FolderStart{"MissingWithParent", -1, true},
                      FolderStart{"Open0755", 0755, false}, FolderStart{"WorldWritable1777", 01777, false},
                      FolderStart{"TooNarrow0500", 0500, false}, FolderStart{"Already0700", 0700, false}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(PrivateFolder, RefusesASymbolicLinkAndLeavesItsTargetAlone)
{
  ScratchFolder scratch;
  const std::string target = scratch.path("target");
  ASSERT_EQ(::mkdir(target.c_str(), 0755), 0);
  ASSERT_EQ(::chmod(target.c_str(), 0755), 0);
  ASSERT_EQ(::symlink(target.c_str(), scratch.path("link").c_str()), 0);
  EXPECT_FALSE(ensurePrivateFolder(scratch.path("link")));
  // With a trailing slash, path lookup would pass through the link, so the link must be refused in
  // both spellings.
  EXPECT_FALSE(ensurePrivateFolder(scratch.path("link") + "/"));
  // The target keeps 0755, which shows that no chmod reached it through the link.
  EXPECT_EQ(modeOf(target), 0755);
}

TEST(PrivateFolder, RefusesAFileAndAnEmptyName)
{
  ScratchFolder scratch;
  writeFile(scratch.path("file"), "x");
  EXPECT_FALSE(ensurePrivateFolder(scratch.path("file")));
  EXPECT_FALSE(ensurePrivateFolder(""));
}

TEST(PrivateFolder, RefusesAFolderOwnedBySomeoneElse)
{
  if (::geteuid() != 0)
    GTEST_SKIP() << "only root can give a folder to another user";
  ScratchFolder scratch;
  const std::string folder = scratch.path("theirs");
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  // Hands the folder to uid and gid 65534, which differ from root's own.
  ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
  EXPECT_FALSE(ensurePrivateFolder(folder));
  // The mode is unchanged, so the refusal came before any chmod.
  EXPECT_EQ(modeOf(folder), 0755);
}

// ---- privateTempFolder ---------------------------------------------------------------

// What XDG_RUNTIME_DIR names; set up inside a scratch folder.
struct RuntimeCase {
  const char *name;
  // Builds the XDG_RUNTIME_DIR value inside the given scratch folder; the "unset" case returns
  // nullopt.
  std::function<std::optional<std::string>(const ScratchFolder &)> runtime;
  bool used;  // true: the runtime folder holds the private folder; false: the cache does
};

TEST(PrivateTempFolder, UsesTheRuntimeFolderOnlyWhenItIsTheUsersAndClosedToEverybodyElse)
{
  // Case factory: makes a folder with an exact mode and returns its path; it throws on failure, so
  // a broken setup cannot pass for a rejected folder.
  auto folder = [](const char *name, mode_t mode) {
    return [=](const ScratchFolder &scratch) -> std::optional<std::string> {
      const std::string path = scratch.path(name);
      if (::mkdir(path.c_str(), 0700) != 0 || ::chmod(path.c_str(), mode) != 0)
        throw std::runtime_error("mkdir");
      return path;
    };
  };
  const RuntimeCase cases[] = {
      {"own 0700", folder("run", 0700), true},
      {"own 0700, trailing slash", [&](const ScratchFolder &s) { return folder("run", 0700)(s).value() + "/"; }, true},
      {"open to its group 0750", folder("run", 0750), false},
      {"writable by its group 0770", folder("run", 0770), false},
      {"open to all 0755", folder("run", 0755), false},
      {"passable by others 0701", folder("run", 0701), false},
      {"sticky and open to all 1777", folder("run", 01777), false},
      {"link to an own 0700 folder",
       [&](const ScratchFolder &s) -> std::optional<std::string> {
         // The target alone would be accepted, so only the link in front of it can make the
         // runtime folder count for nothing.
         const std::string target = folder("run", 0700)(s).value();
         ::symlink(target.c_str(), s.path("link").c_str());
         return s.path("link");
       },
       false},
      {"a file",
       [](const ScratchFolder &s) -> std::optional<std::string> {
         writeFile(s.path("run"), "x", 0600);
         return s.path("run");
       },
       false},
      {"relative", [](const ScratchFolder &) -> std::optional<std::string> { return "run"; }, false},
      {"unset", [](const ScratchFolder &) -> std::optional<std::string> { return std::nullopt; }, false},
  };
  for (const RuntimeCase &c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh scratch folder per case, so folders made by one case cannot satisfy the next.
    ScratchFolder scratch;
    const ScopedEnv runtime("XDG_RUNTIME_DIR", c.runtime(scratch));
    const ScopedEnv cache("XDG_CACHE_HOME", scratch.path("cache"));
    const std::string folder = privateTempFolder();
    if (c.used) {
      // When the runtime folder is used, the private folder sits one level inside it, and
      // privateRuntimeFolder gives the runtime folder with one trailing slash, even when the
      // variable already ended in one.
      EXPECT_EQ(folder, scratch.path("run/ostrelinkory/"));
      EXPECT_EQ(privateRuntimeFolder(), scratch.path("run/"));
    } else {
      EXPECT_EQ(folder, scratch.path("cache/Ostrel/Inkory/"));
      // When the runtime folder is rejected, privateRuntimeFolder reports an empty string rather
      // than the cache path.
      EXPECT_EQ(privateRuntimeFolder(), "");
      // Nothing of ours in a runtime folder that does not count.
      struct stat st {};
      // This holds whenever scratch/run is a folder, the link case included, where run is the
      // link's target; the file, relative and unset cases have no such folder.
      if (::stat(scratch.path("run").c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        // -1 is the value these tests expect from modeOf for a path that does not exist.
        EXPECT_EQ(modeOf(scratch.path("run/ostrelinkory")), -1);
      }
      // The folder above the private one in the cache is made owner-only as well.
      EXPECT_EQ(modeOf(scratch.path("cache/Ostrel")), 0700);
    }
    EXPECT_EQ(modeOf(folder), 0700);
  }
}

TEST(PrivateTempFolder, FallsBackUnderTheUsersHomeNeverIntoAFolderOthersCanWrite)
{
  // Makes the XDG_CACHE_HOME folder with an exact mode, using chmod to undo the umask's effect on
  // mkdir.
  const auto cacheHomeAt = [](mode_t mode) {
    return [mode](const ScratchFolder &s) {
      ::mkdir(s.path("cache").c_str(), mode);
      ::chmod(s.path("cache").c_str(), mode);
    };
  };
  struct Case {
    const char *name;
    std::function<void(const ScratchFolder &)> setUp;
    const char *expected;  // inside the scratch folder; nullptr: no folder at all
  } cases[] = {
      {"the cache home", [](const ScratchFolder &) {}, "cache/Ostrel/Inkory/"},
      {"a cache home open to others (0777): the home's .cache", cacheHomeAt(0777), "home/.cache/Ostrel/Inkory/"},
      {"a cache home writable by its group (0770): the home's .cache", cacheHomeAt(0770), "home/.cache/Ostrel/Inkory/"},
      {"a cache home writable by its group (0775): the home's .cache", cacheHomeAt(0775), "home/.cache/Ostrel/Inkory/"},
      {"a cache home others may only read (0755): used", cacheHomeAt(0755), "cache/Ostrel/Inkory/"},
      {"a link planted in the cache home: the home's .cache",
       [](const ScratchFolder &s) {
         ::mkdir(s.path("cache").c_str(), 0700);
         ::mkdir(s.path("elsewhere").c_str(), 0777);
         ::symlink(s.path("elsewhere").c_str(), s.path("cache/Ostrel").c_str());
       },
       "home/.cache/Ostrel/Inkory/"},
      {"an existing folder is narrowed",
       [](const ScratchFolder &s) {
         ::mkdir(s.path("cache").c_str(), 0700);
         ::mkdir(s.path("cache/Ostrel").c_str(), 0755);
         ::mkdir(s.path("cache/Ostrel/Inkory").c_str(), 0777);
         ::chmod(s.path("cache/Ostrel/Inkory").c_str(), 0777);
       },
       "cache/Ostrel/Inkory/"},
      {"neither will do",
       [](const ScratchFolder &s) {
         // All three candidate places are open to everyone, so neither the cache home nor
         // home/.cache may be used.
         for (const char *open : {"cache", "home", "home/.cache"}) {
           ::mkdir(s.path(open).c_str(), 0777);
           ::chmod(s.path(open).c_str(), 0777);
         }
       },
       nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ScratchFolder scratch;
    // With no runtime folder, privateTempFolder can only choose between XDG_CACHE_HOME and HOME's
    // .cache.
    const ScopedEnv runtime("XDG_RUNTIME_DIR", std::nullopt);
    const ScopedEnv cache("XDG_CACHE_HOME", scratch.path("cache"));
    const ScopedEnv home("HOME", scratch.path("home"));
    // setUp runs after the variables are set and before the call, so the call sees the planted
    // folders.
    c.setUp(scratch);
    if (!c.expected) {
      // Neither place qualifies, so privateTempFolder throws instead of returning a path, and the
      // checks below require that it left no folder behind in either place.
      EXPECT_THROW(privateTempFolder(), std::runtime_error);
      EXPECT_EQ(modeOf(scratch.path("cache/Ostrel")), -1);
      EXPECT_EQ(modeOf(scratch.path("home/.cache/Ostrel")), -1);
      continue;
    }
    const std::string folder = privateTempFolder();
    EXPECT_EQ(folder, scratch.path(c.expected));
    EXPECT_EQ(modeOf(folder), 0700);
    // folder ends in a slash, so folder + ".." names the folder one level up, which must also be
    // owner-only.
    EXPECT_EQ(modeOf(folder + ".."), 0700);
    // Only the planted-link case makes an elsewhere folder, and nothing may be created in it
    // through the link.
    EXPECT_EQ(modeOf(scratch.path("elsewhere/Inkory")), -1);
  }
}

// ---- createExclusiveFile ---------------------------------------------------------------

TEST(ExclusiveFile, IsANewOwnerOnlyFileNamedByPrefixAndSuffix)
{
  ScopedUmask wide(0);
  ScratchFolder scratch;
  std::set<std::string> paths;
  for (int i = 0; i < 3; ++i) {
    std::string path;
    // path is an out-parameter that receives the full name of the created file.
    std::FILE *file = createExclusiveFile(scratch.path(), "pre-", ".png", path);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(std::fputs("data", file), 1);
    // A stream open for update needs a positioning call between writing and reading, and reading
    // back shows it is open for both.
    std::rewind(file);
    char back[8] = {};
    EXPECT_EQ(std::fread(back, 1, 4, file), 4u);
    EXPECT_STREQ(back, "data");
    std::fclose(file);
    // Takes the file name after the folder and its slash.
    const std::string name = path.substr(scratch.path().size() + 1);
    EXPECT_EQ(path.substr(0, scratch.path().size() + 1), scratch.path() + "/");
    EXPECT_EQ(name.rfind("pre-", 0), 0u) << name;
    EXPECT_EQ(name.substr(name.size() - 4), ".png");
    // "pre-.png" is 8 characters, so the name must be longer than 16, leaving at least 9
    // characters for the random part.
    EXPECT_GT(name.size(), std::string("pre-.png").size() + 8) << "too little randomness: " << name;
    EXPECT_EQ(modeOf(path), 0600);
    paths.insert(path);
  }
  // Three distinct paths: every call picked a new name.
  EXPECT_EQ(paths.size(), 3u);
}

TEST(ExclusiveFile, IsReadableAndWritableByItsOwnerWhateverTheUmask)
{
  // 0377 would reduce a 0600 open mode to 0400, so the 0600 checked below shows the mode is set in
  // spite of the umask.
  ScopedUmask narrow(0377);
  ScratchFolder scratch;
  std::string path;
  // With an empty prefix and suffix, the name is the random part alone.
  std::FILE *file = createExclusiveFile(scratch.path(), "", "", path);
  ASSERT_NE(file, nullptr);
  std::fclose(file);
  EXPECT_EQ(modeOf(path), 0600);
}

TEST(ExclusiveFile, RefusesPrefixesOrSuffixesThatLeaveTheFolder)
{
  ScratchFolder scratch;
  ASSERT_EQ(::mkdir(scratch.path("in").c_str(), 0700), 0);
  for (const auto &[prefix, suffix] :
       {std::pair<std::string, std::string>{"../", ""}, {"", "/x"}, {std::string("a\0b", 3), ""}}) {
    // Preset to "stale" so the test can see that a refusal clears the out-parameter.
    std::string path = "stale";
    EXPECT_EQ(createExclusiveFile(scratch.path("in"), prefix, suffix, path), nullptr);
    EXPECT_TRUE(path.empty());
  }
  // Nothing was created next to "in", for example through "../" resolving to the scratch folder.
  EXPECT_EQ(scratch.names(), std::vector<std::string>{"in"});
}

TEST(ExclusiveFile, NeverOpensANameThatExistsAsFileOrLink)
{
  ScratchFolder scratch;
  ASSERT_EQ(::mkdir(scratch.path("in").c_str(), 0700), 0);
  writeFile(scratch.path("in/p-taken"), "keep", 0644);
  writeFile(scratch.path("outside"), "keep too", 0644);
  ASSERT_EQ(::symlink(scratch.path("outside").c_str(), scratch.path("in/p-link").c_str()), 0);
  ASSERT_EQ(::symlink(scratch.path("nowhere").c_str(), scratch.path("in/p-dangling").c_str()), 0);

  std::deque<std::string> names{"taken", "link", "dangling", "fresh"};
  std::string path;
  // The internal variant takes the name generator as a callback, so a fixed queue drives it:
  // taken, link and dangling must each be skipped, and fresh used.
  std::FILE *file = detail::createExclusiveFileNamed(scratch.path("in"), "p-", "", path, [&] {
    std::string next = names.front();
    names.pop_front();
    return next;
  });
  ASSERT_NE(file, nullptr);
  std::fputs("new", file);
  std::fclose(file);
  // The file was created through none of the three earlier names.
  EXPECT_EQ(path, scratch.path("in/p-fresh"));
  EXPECT_EQ(contentOf(scratch.path("in/p-taken")), "keep");
  EXPECT_EQ(contentOf(scratch.path("outside")), "keep too");
  EXPECT_EQ(modeOf(scratch.path("nowhere")), -1) << "a dangling link must not be followed";
  EXPECT_EQ(contentOf(path), "new");
}

TEST(ExclusiveFile, GivesUpWhenEveryNameIsTaken)
{
  ScratchFolder scratch;
  writeFile(scratch.path("same"), "keep");
  int asked = 0;
  std::string path;
  // The generator always returns an empty name, so every try hits the existing file "same"; the
  // number of tries must be bounded, more than one but fewer than 1000.
  EXPECT_EQ(detail::createExclusiveFileNamed(scratch.path(), "same", "", path,
                                             [&] {
                                               ++asked;
                                               return std::string();
                                             }),
            nullptr);
  EXPECT_TRUE(path.empty());
  EXPECT_GT(asked, 1);
  EXPECT_LT(asked, 1000);
  EXPECT_EQ(contentOf(scratch.path("same")), "keep");
}

// ---- writeFileAtomically ----------------------------------------------------------------

TEST(AtomicWrite, ReplacesTheContentLeavesNoTemporaryAndMakesTheFileOwnerOnly)
{
  ScopedUmask wide(0);
  ScratchFolder scratch;
  const std::string target = scratch.path("state");
  writeFile(target, "old content that is longer", 0644);
  // Holds a NUL and a 0xff byte, so the content must be written as given and not as a C string.
  const std::string bytes("new\0bytes\xff", 10);
  ASSERT_TRUE(writeFileAtomically(target, bytes));
  EXPECT_EQ(contentOf(target), bytes);
  EXPECT_EQ(modeOf(target), 0600);
  // Only "state" remains, so the temporary used for the swap is gone.
  EXPECT_EQ(scratch.names(), std::vector<std::string>{"state"});

  // Preset so the check shows that readWholeFile replaces the output rather than appending to it.
  std::string back = "stale";
  ASSERT_EQ(readWholeFile(target, 100, back), FileRead::ok);
  EXPECT_EQ(back, bytes);

  // Content may be empty, and the target need not exist yet.
  ASSERT_TRUE(writeFileAtomically(scratch.path("fresh"), ""));
  EXPECT_EQ(readWholeFile(scratch.path("fresh"), 100, back), FileRead::ok);
  EXPECT_EQ(back, "");
}

TEST(AtomicWrite, ReplacesALinkItselfNotItsTarget)
{
  ScratchFolder scratch;
  writeFile(scratch.path("target"), "theirs");
  ASSERT_EQ(::symlink(scratch.path("target").c_str(), scratch.path("state").c_str()), 0);
  ASSERT_TRUE(writeFileAtomically(scratch.path("state"), "ours"));
  // Replacement renames over the link entry, so the link's target keeps its bytes.
  EXPECT_EQ(contentOf(scratch.path("target")), "theirs");
  EXPECT_EQ(contentOf(scratch.path("state")), "ours");
  EXPECT_EQ(modeOf(scratch.path("state")), 0600);
}

TEST(AtomicWrite, FailsWithoutLeavingATemporaryAndKeepsThePath)
{
  ScratchFolder scratch;
  // The target is a folder that holds a file: rename cannot replace it.
  ASSERT_EQ(::mkdir(scratch.path("busy").c_str(), 0700), 0);
  writeFile(scratch.path("busy/inside"), "x");
  EXPECT_FALSE(writeFileAtomically(scratch.path("busy"), "data"));
  EXPECT_EQ(scratch.names(), std::vector<std::string>{"busy"});
  EXPECT_EQ(contentOf(scratch.path("busy/inside")), "x");

  // A missing parent folder and a path that names a folder with a slash both fail, and neither
  // leaves a temporary behind.
  EXPECT_FALSE(writeFileAtomically(scratch.path("missing/state"), "data"));
  EXPECT_FALSE(writeFileAtomically(scratch.path() + "/", "data"));
  EXPECT_EQ(scratch.names(), std::vector<std::string>{"busy"});
}

// ---- readWholeFile ----------------------------------------------------------------------

// Runs read on a thread of its own and gives it a generous time to finish; a read that
// waits for a FIFO's writer is let go by opening the FIFO for writing, and fails.
std::optional<FileRead> readWithin(const std::string &path, std::size_t cap, std::string &bytes)
{
  // The lambda captures path and bytes by reference; the wait below keeps them alive until the
  // read has ended.
  auto read = std::async(std::launch::async, [&] { return readWholeFile(path, cap, bytes); });
  if (read.wait_for(std::chrono::seconds(30)) == std::future_status::ready)
    return read.get();
  // A writer opened without blocking releases a reader stuck opening the FIFO; for other files it
  // simply opens and is closed again.
  const int writer = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
  read.wait();
  if (writer >= 0)
    ::close(writer);
  // nullopt tells the caller that the read waited, whatever it finally returned.
  return std::nullopt;
}

TEST(ReadWholeFile, ReadsOnlyRegularFilesUpToTheCapAndNeverWaits)
{
  constexpr std::size_t kCap = 8192;
  ScratchFolder scratch;
  std::string atCap(kCap, '\0');
  for (std::size_t i = 0; i < atCap.size(); ++i)
    atCap[i] = char(i * 7 + i / 251);
  writeFile(scratch.path("at-cap"), atCap);
  // Exactly one byte more than the cap allows.
  writeFile(scratch.path("over-cap"), atCap + "x");
  writeFile(scratch.path("empty"), "");
  ASSERT_EQ(::mkfifo(scratch.path("fifo").c_str(), 0600), 0);
  ASSERT_EQ(::symlink("/dev/zero", scratch.path("zero").c_str()), 0);
  ASSERT_EQ(::symlink(scratch.path("at-cap").c_str(), scratch.path("link").c_str()), 0);
  ASSERT_EQ(::mkdir(scratch.path("folder").c_str(), 0700), 0);
  writeFile(scratch.path("huge"), "");
  std::filesystem::resize_file(scratch.path("huge"), 100u << 20);  // sparse: no disk used

  const struct {
    const char *name;
    std::string path;
    FileRead result;
    std::string bytes;
  } cases[] = {
      {"at the cap", scratch.path("at-cap"), FileRead::ok, atCap},
      {"empty", scratch.path("empty"), FileRead::ok, ""},
      {"one byte over", scratch.path("over-cap"), FileRead::unusable, ""},
      {"100 MiB", scratch.path("huge"), FileRead::unusable, ""},
      {"FIFO without a writer", scratch.path("fifo"), FileRead::unusable, ""},
      {"link to /dev/zero", scratch.path("zero"), FileRead::unusable, ""},
      {"/dev/zero itself", "/dev/zero", FileRead::unusable, ""},
      {"link to a good file", scratch.path("link"), FileRead::unusable, ""},
      {"folder", scratch.path("folder"), FileRead::unusable, ""},
      {"missing", scratch.path("missing"), FileRead::missing, ""},
      {"under a file", scratch.path("empty/inside"), FileRead::missing, ""},
  };
  // A link is unusable even when it points to a good regular file under the cap.
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::string bytes = "stale";
    // Each case goes through readWithin, so a read that blocks fails the case instead of hanging
    // the test.
    const std::optional<FileRead> result = readWithin(c.path, kCap, bytes);
    ASSERT_TRUE(result.has_value()) << "the read waited";
    EXPECT_EQ(*result, c.result);
    // On failure the output must be emptied, not left holding "stale".
    EXPECT_EQ(bytes, c.bytes);
  }
}

// ---- writePrivateFile / openRegularFile ---------------------------------------------------

FileIdentity identityOf(const std::string &path)
{
  // Device and inode of the path after following links; a failed stat yields a default
  // FileIdentity.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0)
    return {};
  return {std::uint64_t(st.st_dev), std::uint64_t(st.st_ino)};
}

// Reads the stream to its end and closes it, so the caller must not close it again.
std::string readAll(std::FILE *file)
{
  std::string bytes;
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0)
    bytes.append(buffer, n);
  std::fclose(file);
  return bytes;
}

TEST(PrivateFile, IsWrittenOwnerOnlyInAPrivateFolderAndReplacesWhateverHadItsName)
{
  ScopedUmask wide(0);
  ScratchFolder scratch;
  const std::string folder = scratch.path("copies/");
  // The folder does not exist yet, so writePrivateFile creates it owner-only.
  const auto first = writePrivateFile(folder, "Screenshot 1.png", "first");
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(modeOf(scratch.path("copies")), 0700);
  EXPECT_EQ(modeOf(folder + "Screenshot 1.png"), 0600);
  // The returned identity is the device and inode of the file now under that name.
  EXPECT_EQ(*first, identityOf(folder + "Screenshot 1.png"));

  // A copy left by an earlier share, and a link in the place of the name: replaced, the
  // link's target untouched.
  const auto second = writePrivateFile(folder, "Screenshot 1.png", "second");
  ASSERT_TRUE(second.has_value());
  // A different identity shows that a new file took the name instead of the old one being
  // rewritten.
  EXPECT_NE(*second, *first);
  EXPECT_EQ(contentOf(folder + "Screenshot 1.png"), "second");
  writeFile(scratch.path("target"), "theirs", 0644);
  ASSERT_EQ(::symlink(scratch.path("target").c_str(), (folder + "linked.png").c_str()), 0);
  ASSERT_TRUE(writePrivateFile(folder, "linked.png", "ours").has_value());
  EXPECT_EQ(contentOf(scratch.path("target")), "theirs");
  EXPECT_EQ(modeOf(folder + "linked.png"), 0600);
  EXPECT_EQ(contentOf(folder + "linked.png"), "ours");

  // Names that are no plain file name; the places they point to exist and are writable,
  // so only the name check keeps the bytes inside the folder.
  ASSERT_EQ(::mkdir((folder + "sub").c_str(), 0700), 0);
  // Each name would point outside the folder, into "sub", or be cut at a NUL; the folders they
  // reach exist and are writable.
  for (const std::string &bad : std::vector<std::string>{"", ".", "..", "../escaped", "sub/escaped",
                                                         std::string("a\0b", 3), std::string("escaped\0x", 9)})
    EXPECT_FALSE(writePrivateFile(folder, bad, "x").has_value()) << bad;
  EXPECT_EQ(modeOf(scratch.path("escaped")), -1);
  EXPECT_EQ(modeOf(folder + "sub/escaped"), -1);
  EXPECT_EQ(modeOf(folder + "escaped"), -1);
  ASSERT_EQ(::rmdir((folder + "sub").c_str()), 0);

  // The name is taken by a folder that is not empty: the rename fails, and the owner-only
  // temporary holding the bytes must go with it.
  ASSERT_EQ(::mkdir((folder + "busy").c_str(), 0700), 0);
  writeFile(folder + "busy/inside", "kept", 0600);
  // The rename cannot replace a folder that holds a file, so the write fails and the folder's
  // content is kept.
  EXPECT_FALSE(writePrivateFile(folder, "busy", "the picture").has_value());
  EXPECT_EQ(contentOf(folder + "busy/inside"), "kept");
  ASSERT_EQ(::unlink((folder + "busy/inside").c_str()), 0);
  ASSERT_EQ(::rmdir((folder + "busy").c_str()), 0);
  // A sorted listing must hold just the two files written, so the failed write left no temporary.
  EXPECT_EQ(std::vector<std::string>({"Screenshot 1.png", "linked.png"}), [&] {
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(folder))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }()) << "no temporary left";

  // The folder must be the user's own: a link in its place is refused, its target unused.
  ASSERT_EQ(::mkdir(scratch.path("open").c_str(), 0777), 0);
  ASSERT_EQ(::symlink(scratch.path("open").c_str(), scratch.path("linked-copies").c_str()), 0);
  // The link in place of the folder is refused, and nothing is written into its world-writable
  // target.
  EXPECT_FALSE(writePrivateFile(scratch.path("linked-copies/"), "a.png", "x").has_value());
  EXPECT_EQ(modeOf(scratch.path("open/a.png")), -1);
}

TEST(RegularFile, OpensOnlyARegularFileAndWithAnIdentityOnlyThatFile)
{
  ScratchFolder scratch;
  const std::string path = scratch.path("copy.png");
  const FileIdentity written = writePrivateFile(scratch.path(), "copy.png", "picture").value();
  // A hard link shares the inode, so it passes the identity check under another name.
  ASSERT_EQ(::link(path.c_str(), scratch.path("same inode").c_str()), 0);
  writeFile(scratch.path("other"), "picture", 0600);
  ASSERT_EQ(::mkfifo(scratch.path("fifo").c_str(), 0600), 0);

  const struct {
    const char *name;
    std::string path;
    std::optional<FileIdentity> expected;
    bool opens;
    int error;
  } cases[] = {
      {"the file", path, std::nullopt, true, 0},
      {"the file, pinned", path, written, true, 0},
      {"another name of the same file, pinned", scratch.path("same inode"), written, true, 0},
      {"another file, pinned", scratch.path("other"), written, false, EINVAL},
      {"another file, not pinned", scratch.path("other"), std::nullopt, true, 0},
      {"a FIFO without a writer", scratch.path("fifo"), std::nullopt, false, EINVAL},
      {"a folder", scratch.path(), std::nullopt, false, EINVAL},
      {"nothing", scratch.path("missing"), written, false, ENOENT},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared so that a stale errno cannot satisfy the check.
    errno = 0;
    std::FILE *file = openRegularFile(c.path, c.expected);
    EXPECT_EQ(file != nullptr, c.opens);
    if (file) {
      EXPECT_EQ(readAll(file), "picture");
    } else {
      // EINVAL for the wrong file or one that is not regular, ENOENT for a missing one.
      EXPECT_EQ(errno, c.error);
    }
  }

  // The same bytes in a new file under the old name are not the written file.
  ASSERT_EQ(::rename(scratch.path("other").c_str(), path.c_str()), 0);
  EXPECT_EQ(openRegularFile(path, written), nullptr);

  // chown to another user needs root.
  if (::geteuid() == 0) {
    // Pinned, the file must also still be the user's.
    const FileIdentity mine = writePrivateFile(scratch.path(), "given away", "x").value();
    ASSERT_EQ(::chown(scratch.path("given away").c_str(), 65534, 65534), 0);
    EXPECT_EQ(openRegularFile(scratch.path("given away"), mine), nullptr);
  }
}

// ---- executableFolder ----------------------------------------------------------------------

TEST(ExecutableFolder, IsTheFolderThisTestWasBuiltInto)
{
  // canonical resolves the expected folder's links, and the slash is added to match the helper's
  // form; INKORY_BINARY_DIR is a macro defined outside this file.
  EXPECT_EQ(executableFolder(), std::filesystem::canonical(INKORY_BINARY_DIR "/tests/platform").string() + "/");
}

}  // namespace
}  // namespace inkory
