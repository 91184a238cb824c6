#include "platform/leftover_files.h"

#include "scratch.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <functional>

using namespace inkory;
using inkory::test::contentOf;
using inkory::test::ScratchFolder;
using inkory::test::writeFile;

namespace {

// One of the sweeps at start: the names of what it removes, and names that only look like
// them. link, folderLink and folder are taken by a symbolic link to a file outside, one to
// a folder outside and a real folder, all named like what it removes, and all kept.
struct Sweep {
  const char *label;
  std::function<int(const std::string &folder)> run;
  std::vector<std::string> leftovers;
  std::vector<std::string> lookAlikes;
  std::string link, folderLink, folder;
};

void PrintTo(const Sweep &sweep, std::ostream *os)
{
  *os << sweep.label;
}

const Sweep kSweeps[] = {
    {"the engine's temporaries",
     [](const std::string &folder) { return removeLeftoverFiles(folder, "share-", ".tmp"); },
     {"share-0a1b2c3d4e5f6071.tmp", "share-x.tmp"},
     // Other names, no text between prefix and suffix, a different case.
     {"other-0a1b.tmp", "share-0a1b.txt", "share-.tmp", "Share-0a1b.tmp", "xshare-0a.tmp", "share-0a1b.tmp.part"},
     "share-linked.tmp",
     "share-folderlink.tmp",
     "share-folder.tmp"},
    {"the data folder's write temporaries",
     [](const std::string &folder) { return removeLeftoverWriteTemporaries(folder, 1); },
     {".0a1b2c3d4e5f6071.tmp", ".ffffffffffffffff.tmp"},
     // 15 and 17 digits, upper-case hex, not hex, no dot, another suffix, the files it keeps.
     {".0a1b2c3d4e5f607.tmp", ".0a1b2c3d4e5f60712.tmp", ".0A1B2C3D4E5F6071.tmp", ".0a1b2c3d4e5f607g.tmp",
      "0a1b2c3d4e5f6071.tmp", "x0a1b2c3d4e5f6071.tmp", ".0a1b2c3d4e5f6071.txt", ".0a1b2c3d4e5f6071.tmp.part",
      ".storage", ".storage-key"},
     ".1111111111111111.tmp",
     ".2222222222222222.tmp",
     ".3333333333333333.tmp"},
};

// A private folder as an earlier run leaves it: the sweep's leftovers beside everything
// that only looks like one.
class LeftoverFolder : public ::testing::TestWithParam<Sweep> {
protected:
  void SetUp() override
  {
    ::chmod(scratch.path().c_str(), 0700);
    for (const std::string &name : GetParam().leftovers)
      writeFile(scratch.path(name), "cut short", 0600);
    for (const std::string &name : GetParam().lookAlikes)
      writeFile(scratch.path(name), "keep", 0600);
    writeFile(outside.path("target"), "not the program's", 0600);
    ASSERT_EQ(::symlink(outside.path("target").c_str(), scratch.path(GetParam().link).c_str()), 0);
    ASSERT_EQ(::symlink(outside.path().c_str(), scratch.path(GetParam().folderLink).c_str()), 0);
    ASSERT_EQ(::mkdir(scratch.path(GetParam().folder).c_str(), 0700), 0);
    writeFile(scratch.path(GetParam().folder + "/" + GetParam().leftovers.front()), "keep", 0600);
  }

  std::vector<std::string> untouched() const
  {
    std::vector<std::string> names = GetParam().lookAlikes;
    names.insert(names.end(), {GetParam().link, GetParam().folderLink, GetParam().folder});
    std::sort(names.begin(), names.end());
    return names;
  }

  bool leftoversStay() const
  {
    return std::all_of(GetParam().leftovers.begin(), GetParam().leftovers.end(),
                       [&](const std::string &name) { return std::filesystem::exists(scratch.path(name)); });
  }

  ScratchFolder scratch;
  ScratchFolder outside;
};

TEST_P(LeftoverFolder, RemovesTheUsersRegularFilesOfItsNamesOnly)
{
  // A file of another user by the name pattern stays (root only can make one).
  const bool asRoot = ::geteuid() == 0;
  const std::string foreign = GetParam().leftovers.back();
  if (asRoot) {
    ASSERT_EQ(::chown(scratch.path(foreign).c_str(), 65534, 65534), 0);
  }
  EXPECT_EQ(GetParam().run(scratch.path()), int(GetParam().leftovers.size()) - (asRoot ? 1 : 0));

  std::vector<std::string> expected = untouched();
  if (asRoot)
    expected.push_back(foreign);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(scratch.names(), expected);
  EXPECT_EQ(contentOf(outside.path("target")), "not the program's");
  EXPECT_TRUE(std::filesystem::exists(scratch.path(GetParam().folder + "/" + GetParam().leftovers.front())));
  // Nothing left to remove the second time.
  EXPECT_EQ(GetParam().run(scratch.path() + "/"), 0);
}

// The folder itself must be the user's private one: a link to it (however its path ends:
// the system follows a final link to reach a path that ends in a separator), a file, or a
// missing folder (which the sweep does not make) is not cleaned.
TEST_P(LeftoverFolder, LeavesAFolderThatIsALinkAFileOrMissing)
{
  ScratchFolder links;
  ASSERT_EQ(::symlink(scratch.path().c_str(), links.path("private").c_str()), 0);
  for (const char *end : {"", "/", "//"}) {
    SCOPED_TRACE(std::string("link path ending in \"") + end + "\"");
    EXPECT_EQ(GetParam().run(links.path("private") + end), 0);
  }
  EXPECT_EQ(GetParam().run(scratch.path("missing")), 0);
  EXPECT_FALSE(std::filesystem::exists(scratch.path("missing")));
  EXPECT_EQ(GetParam().run(scratch.path(GetParam().lookAlikes.front())), 0);
  EXPECT_TRUE(leftoversStay());
}

INSTANTIATE_TEST_SUITE_P(Sweeps, LeftoverFolder, ::testing::ValuesIn(kSweeps),
                         [](const ::testing::TestParamInfo<Sweep> &info) {
                           return info.index == 0 ? "EngineTemporaries" : "DataFolderWriteTemporaries";
                         });

// A folder that others may write to, where a name could be swapped under the removal, is
// refused by the engine's sweep. (The data folder is narrowed to owner-only before any use.)
class OpenLeftoverFolder : public LeftoverFolder {};

TEST_P(OpenLeftoverFolder, IsLeftAlone)
{
  for (mode_t mode : {0770, 0707, 0777}) {
    SCOPED_TRACE(mode);
    ::chmod(scratch.path().c_str(), mode);
    EXPECT_EQ(GetParam().run(scratch.path()), 0);
  }
  ::chmod(scratch.path().c_str(), 0700);
  EXPECT_TRUE(leftoversStay());
}

INSTANTIATE_TEST_SUITE_P(EngineSweep, OpenLeftoverFolder, ::testing::Values(kSweeps[0]));

}  // namespace
