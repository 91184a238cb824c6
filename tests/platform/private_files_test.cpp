#include "platform/private_files.h"

#include "platform/private_files_internal.h"
#include "platform/scratch.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <deque>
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
  explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(old_); }

private:
  mode_t old_;
};

// ---- ensurePrivateFolder -------------------------------------------------------------

struct FolderStart {
  const char *name;
  int existingMode;  // -1: the folder does not exist yet
  bool missingParent;
};

void PrintTo(const FolderStart &start, std::ostream *os)
{
  *os << start.name;
}

class PrivateFolderStart : public ::testing::TestWithParam<FolderStart> {};

TEST_P(PrivateFolderStart, EndsAsAnOwnerOnlyFolder)
{
  ScopedUmask wide(0);
  ScratchFolder scratch;
  const std::string folder = GetParam().missingParent ? scratch.path("a/b") : scratch.path("f");
  if (GetParam().existingMode >= 0) {
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(folder.c_str(), mode_t(GetParam().existingMode)), 0);
  }
  EXPECT_TRUE(ensurePrivateFolder(folder + "/"));
  EXPECT_EQ(modeOf(folder), 0700);
  if (GetParam().missingParent) {
    EXPECT_EQ(modeOf(scratch.path("a")), 0700);
  }
}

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
  EXPECT_FALSE(ensurePrivateFolder(scratch.path("link") + "/"));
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
  ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
  EXPECT_FALSE(ensurePrivateFolder(folder));
  EXPECT_EQ(modeOf(folder), 0755);
}

// ---- privateTempFolder ---------------------------------------------------------------

TEST(PrivateTempFolder, LivesInTheRuntimeFolderWhenThereIsOne)
{
  ScratchFolder scratch;
  ScopedEnv runtime("XDG_RUNTIME_DIR", scratch.path());
  const std::string folder = privateTempFolder();
  EXPECT_EQ(folder, scratch.path("ostrelinkory/"));
  EXPECT_EQ(modeOf(scratch.path("ostrelinkory")), 0700);
}

TEST(PrivateTempFolder, ElseInTheTemporaryFolderUnderTheUsersNumber)
{
  ScratchFolder scratch;
  ScopedEnv runtime("XDG_RUNTIME_DIR", std::nullopt);
  ScopedEnv tmp("TMPDIR", scratch.path());
  const std::string name = "ostrelinkory-" + std::to_string(::geteuid());
  EXPECT_EQ(privateTempFolder(), scratch.path(name + "/"));
  EXPECT_EQ(modeOf(scratch.path(name)), 0700);
}

TEST(PrivateTempFolder, ThrowsWhenSomeonePlantedALinkInItsPlace)
{
  ScratchFolder scratch;
  ScopedEnv runtime("XDG_RUNTIME_DIR", std::nullopt);
  ScopedEnv tmp("TMPDIR", scratch.path());
  ASSERT_EQ(::mkdir(scratch.path("elsewhere").c_str(), 0777), 0);
  const std::string name = "ostrelinkory-" + std::to_string(::geteuid());
  ASSERT_EQ(::symlink(scratch.path("elsewhere").c_str(), scratch.path(name).c_str()), 0);
  EXPECT_THROW(privateTempFolder(), std::runtime_error);
}

// ---- createExclusiveFile ---------------------------------------------------------------

TEST(ExclusiveFile, IsANewOwnerOnlyFileNamedByPrefixAndSuffix)
{
  ScopedUmask wide(0);
  ScratchFolder scratch;
  std::set<std::string> paths;
  for (int i = 0; i < 3; ++i) {
    std::string path;
    std::FILE *file = createExclusiveFile(scratch.path(), "pre-", ".png", path);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(std::fputs("data", file), 1);
    std::rewind(file);
    char back[8] = {};
    EXPECT_EQ(std::fread(back, 1, 4, file), 4u);
    EXPECT_STREQ(back, "data");
    std::fclose(file);
    const std::string name = path.substr(scratch.path().size() + 1);
    EXPECT_EQ(path.substr(0, scratch.path().size() + 1), scratch.path() + "/");
    EXPECT_EQ(name.rfind("pre-", 0), 0u) << name;
    EXPECT_EQ(name.substr(name.size() - 4), ".png");
    EXPECT_GT(name.size(), std::string("pre-.png").size() + 8) << "too little randomness: " << name;
    EXPECT_EQ(modeOf(path), 0600);
    paths.insert(path);
  }
  EXPECT_EQ(paths.size(), 3u);
}

TEST(ExclusiveFile, IsReadableAndWritableByItsOwnerWhateverTheUmask)
{
  ScopedUmask narrow(0377);
  ScratchFolder scratch;
  std::string path;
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
    std::string path = "stale";
    EXPECT_EQ(createExclusiveFile(scratch.path("in"), prefix, suffix, path), nullptr);
    EXPECT_TRUE(path.empty());
  }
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
  std::FILE *file = detail::createExclusiveFileNamed(scratch.path("in"), "p-", "", path, [&] {
    std::string next = names.front();
    names.pop_front();
    return next;
  });
  ASSERT_NE(file, nullptr);
  std::fputs("new", file);
  std::fclose(file);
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

// ---- writeFileAtomically / readWholeFile -------------------------------------------------

TEST(AtomicWrite, ReplacesTheContentLeavesNoTemporaryAndMakesTheFileOwnerOnly)
{
  ScopedUmask wide(0);
  ScratchFolder scratch;
  const std::string target = scratch.path("state");
  writeFile(target, "old content that is longer", 0644);
  const std::string bytes("new\0bytes\xff", 10);
  ASSERT_TRUE(writeFileAtomically(target, bytes));
  EXPECT_EQ(contentOf(target), bytes);
  EXPECT_EQ(modeOf(target), 0600);
  EXPECT_EQ(scratch.names(), std::vector<std::string>{"state"});

  std::string back = "stale";
  ASSERT_TRUE(readWholeFile(target, back));
  EXPECT_EQ(back, bytes);

  ASSERT_TRUE(writeFileAtomically(scratch.path("fresh"), ""));
  EXPECT_TRUE(readWholeFile(scratch.path("fresh"), back));
  EXPECT_EQ(back, "");
}

TEST(AtomicWrite, ReplacesALinkItselfNotItsTarget)
{
  ScratchFolder scratch;
  writeFile(scratch.path("target"), "theirs");
  ASSERT_EQ(::symlink(scratch.path("target").c_str(), scratch.path("state").c_str()), 0);
  ASSERT_TRUE(writeFileAtomically(scratch.path("state"), "ours"));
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

  EXPECT_FALSE(writeFileAtomically(scratch.path("missing/state"), "data"));
  EXPECT_FALSE(writeFileAtomically(scratch.path() + "/", "data"));
  EXPECT_EQ(scratch.names(), std::vector<std::string>{"busy"});
}

TEST(ReadWholeFile, FailsOnAMissingFileOrAFolder)
{
  ScratchFolder scratch;
  std::string bytes = "stale";
  EXPECT_FALSE(readWholeFile(scratch.path("missing"), bytes));
  EXPECT_TRUE(bytes.empty());
  EXPECT_FALSE(readWholeFile(scratch.path(), bytes));
}

TEST(ReadWholeFile, ReadsMoreThanOneBufferFull)
{
  ScratchFolder scratch;
  std::string big(100000, '\0');
  for (std::size_t i = 0; i < big.size(); ++i)
    big[i] = char(i * 7 + i / 251);
  writeFile(scratch.path("big"), big);
  std::string bytes;
  ASSERT_TRUE(readWholeFile(scratch.path("big"), bytes));
  EXPECT_EQ(bytes, big);
}

// ---- executableFolder ----------------------------------------------------------------------

TEST(ExecutableFolder, IsTheFolderThisTestWasBuiltInto)
{
  EXPECT_EQ(executableFolder(), std::filesystem::canonical(INKORY_BINARY_DIR "/tests/platform").string() + "/");
}

}  // namespace
}  // namespace inkory
