#include "platform/leftover_files.h"

#include "scratch.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

using namespace inkory;
using inkory::test::contentOf;
using inkory::test::ScratchFolder;
using inkory::test::writeFile;

namespace {

// A private folder as an earlier run leaves it: two of the engine's files beside
// everything that only looks like one.
class LeftoverFolder : public ::testing::Test {
protected:
  void SetUp() override
  {
    ::chmod(scratch.path().c_str(), 0700);
    writeFile(scratch.path("share-0a1b2c3d4e5f6071.tmp"), "deflated", 0600);
    writeFile(scratch.path("share-x.tmp"), "", 0600);
    // Look-alikes: other names, no text between prefix and suffix, a different case.
    for (const char *name :
         {"other-0a1b.tmp", "share-0a1b.txt", "share-.tmp", "Share-0a1b.tmp", "xshare-0a.tmp", "share-0a1b.tmp.part"})
      writeFile(scratch.path(name), "keep", 0600);
    // A link by the name pattern, to a file outside that must survive; and a folder.
    writeFile(outside.path("target"), "not the program's", 0600);
    ASSERT_EQ(::symlink(outside.path("target").c_str(), scratch.path("share-linked.tmp").c_str()), 0);
    ASSERT_EQ(::symlink(outside.path().c_str(), scratch.path("share-folderlink.tmp").c_str()), 0);
    ASSERT_EQ(::mkdir(scratch.path("share-folder.tmp").c_str(), 0700), 0);
    writeFile(scratch.path("share-folder.tmp/share-inside.tmp"), "keep", 0600);
  }

  std::vector<std::string> untouched() const
  {
    return {"Share-0a1b.tmp",   "other-0a1b.tmp",       "share-.tmp",       "share-0a1b.tmp.part", "share-0a1b.txt",
            "share-folder.tmp", "share-folderlink.tmp", "share-linked.tmp", "xshare-0a.tmp"};
  }

  ScratchFolder scratch;
  ScratchFolder outside;
};

TEST_F(LeftoverFolder, RemovesTheUsersRegularFilesOfTheNamePatternOnly)
{
  // A file of another user by the name pattern stays (root only can make one).
  const bool asRoot = ::geteuid() == 0;
  if (asRoot) {
    writeFile(scratch.path("share-foreign.tmp"), "theirs", 0600);
    ASSERT_EQ(::chown(scratch.path("share-foreign.tmp").c_str(), 65534, 65534), 0);
  }
  EXPECT_EQ(removeLeftoverFiles(scratch.path(), "share-", ".tmp"), 2);

  std::vector<std::string> expected = untouched();
  if (asRoot)
    expected.push_back("share-foreign.tmp");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(scratch.names(), expected);
  EXPECT_EQ(contentOf(outside.path("target")), "not the program's");
  EXPECT_EQ(std::filesystem::exists(scratch.path("share-folder.tmp/share-inside.tmp")), true);
  // Nothing left to remove the second time.
  EXPECT_EQ(removeLeftoverFiles(scratch.path() + "/", "share-", ".tmp"), 0);
}

// The folder itself must be the user's private one: a link to it, or a folder others can
// write to (where a name could be swapped under the removal), is not cleaned.
TEST_F(LeftoverFolder, LeavesAFolderThatIsALinkOpenToOthersOrMissing)
{
  ScratchFolder links;
  ASSERT_EQ(::symlink(scratch.path().c_str(), links.path("private").c_str()), 0);
  EXPECT_EQ(removeLeftoverFiles(links.path("private"), "share-", ".tmp"), 0);
  EXPECT_EQ(removeLeftoverFiles(scratch.path("missing"), "share-", ".tmp"), 0);
  EXPECT_EQ(removeLeftoverFiles(scratch.path("share-x.tmp"), "share-", ".tmp"), 0);
  for (mode_t mode : {0770, 0707, 0777}) {
    SCOPED_TRACE(mode);
    ::chmod(scratch.path().c_str(), mode);
    EXPECT_EQ(removeLeftoverFiles(scratch.path(), "share-", ".tmp"), 0);
  }
  ::chmod(scratch.path().c_str(), 0700);
  EXPECT_TRUE(std::filesystem::exists(scratch.path("share-0a1b2c3d4e5f6071.tmp")));
  EXPECT_TRUE(std::filesystem::exists(scratch.path("share-x.tmp")));
}

}  // namespace
