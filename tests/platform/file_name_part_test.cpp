// The file-name part the share takes of a document's path: on Linux only "/" separates,
// so a name holding "\" or ":" keeps its whole text (and its extension, which picks the
// format and whether the upload is compressed).
#include "platform/file_name_part.h"

#include <gtest/gtest.h>

namespace inkory {
namespace {

TEST(FileNamePart, TakesTheTextAfterTheLastSlashOnly)
{
  struct Case {
    const char *path;
    const char *name;
  };
  const Case cases[] = {
      {"/home/u/shots/pic.png", "pic.png"},
      {"pic.png", "pic.png"},
      {"", ""},
      {"/home/u/shots/", ""},
      {"/home/u/back\\slash.png", "back\\slash.png"},
      {"/home/u/C:\\draft:2.jpg", "C:\\draft:2.jpg"},
      {"/home/u/a.b/noext", "noext"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(fileNamePart(c.path), c.name) << c.path;
}

}  // namespace
}  // namespace inkory
