// The font installer with a scratch per-user folder: what it writes, what it leaves
// alone, when Qt takes the font, and the order in which the theme loads them.
#include "ui/font_installer.h"
#include "editor/support/qt_app.h"
#include "platform/scratch.h"
#include "ui/theme.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace inkory {
namespace {

using test::contentOf;
using test::ScopedEnv;
using test::ScratchFolder;
using test::writeFile;

const char *const kRealFont = "/usr/share/fonts/truetype/roboto/unhinted/RobotoCondensed-Bold.ttf";

// Embedded resources by name; remembers every name asked for.
struct FakeResources {
  std::map<QString, QByteArray> fonts;
  std::vector<QString> asked;

  FontResourceReader reader()
  {
    return [this](const QString &name) -> std::optional<QByteArray> {
      asked.push_back(name);
      const auto it = fonts.find(name);
      if (it == fonts.end())
        return std::nullopt;
      return it->second;
    };
  }
};

class FontInstaller : public ::testing::Test {
protected:
  void SetUp() override
  {
    test::ensureQtApp();
    realFont = QByteArray::fromStdString(contentOf(kRealFont));
    ASSERT_FALSE(realFont.isEmpty()) << kRealFont << " (fonts-roboto-unhinted) is missing";
  }
  // The fonts added here would otherwise change what later tests in this process resolve.
  void TearDown() override { QFontDatabase::removeAllApplicationFonts(); }

  // The per-user folder's Res/Fonts, with none of its parents made yet.
  QString folder() const { return QString::fromStdString(scratch.path("Ostrel/Inkory/Res/Fonts")); }
  std::string fileIn(const char *name) const { return scratch.path("Ostrel/Inkory/Res/Fonts/") + name; }

  ScratchFolder scratch;
  QByteArray realFont;
  FakeResources resources;
};

TEST_F(FontInstaller, WritesTheResourceOnceAndAddsItToTheProgram)
{
  resources.fonts[QStringLiteral("ROBOTOCONDENSED-BOLD")] = realFont;
  QSignalSpy added(qApp, &QGuiApplication::fontDatabaseChanged);

  EXPECT_TRUE(installFont(QStringLiteral("ROBOTOCONDENSED-BOLD.ttf"), folder(), resources.reader()));
  EXPECT_EQ(resources.asked, std::vector<QString>{QStringLiteral("ROBOTOCONDENSED-BOLD")});
  EXPECT_EQ(QByteArray::fromStdString(contentOf(fileIn("ROBOTOCONDENSED-BOLD.ttf"))), realFont);
  EXPECT_EQ(added.count(), 1);

  // Again (as after a restart): the file is not written, yet the font is added.
  resources.fonts.clear();
  resources.asked.clear();
  EXPECT_TRUE(installFont(QStringLiteral("ROBOTOCONDENSED-BOLD.ttf"), folder(), resources.reader()));
  EXPECT_TRUE(resources.asked.empty());
  EXPECT_EQ(added.count(), 2);
}

TEST_F(FontInstaller, AnExistingFileIsTakenAsItIs)
{
  std::filesystem::create_directories(folder().toStdString());
  writeFile(fileIn("NEXA BOLD.ttf"), realFont.toStdString());
  resources.fonts[QStringLiteral("NEXA BOLD")] = "other bytes";
  EXPECT_TRUE(installFont(QStringLiteral("NEXA BOLD.ttf"), folder(), resources.reader()));
  EXPECT_TRUE(resources.asked.empty());
  EXPECT_EQ(QByteArray::fromStdString(contentOf(fileIn("NEXA BOLD.ttf"))), realFont);
}

TEST_F(FontInstaller, FailuresGiveFalse)
{
  resources.fonts[QStringLiteral("INTER-BOLD")] = "not a font at all";
  resources.fonts[QStringLiteral("x")] = realFont;

  EXPECT_FALSE(installFont(QStringLiteral("INTER-MEDIUM.ttf"), folder(), resources.reader())) << "no such resource";
  EXPECT_FALSE(std::filesystem::exists(folder().toStdString())) << "nothing to write, no folder made";

  EXPECT_FALSE(installFont(QStringLiteral("INTER-BOLD.ttf"), folder(), resources.reader())) << "Qt refuses it";

  for (const char *name : {"../x.ttf", "a/x.ttf", "a\\x.ttf", "", "..", "."}) {
    resources.asked.clear();
    EXPECT_FALSE(installFont(QString::fromUtf8(name), folder(), resources.reader())) << name;
    EXPECT_TRUE(resources.asked.empty()) << name;
  }

  writeFile(scratch.path("blocked"), "a file where the folder should be");
  resources.fonts[QStringLiteral("INTER-REGULAR")] = realFont;
  EXPECT_FALSE(installFont(QStringLiteral("INTER-REGULAR.ttf"), QString::fromStdString(scratch.path("blocked/Fonts")),
                           resources.reader()));
}

TEST(FontLoading, TriesEveryFontInOrderAndAnswersWithTheLast)
{
  const std::vector<QString> expected = {
      "INTER-BOLD.ttf",     "INTER-MEDIUM.ttf", "INTER-REGULAR.ttf",
      "INTER-SEMIBOLD.ttf", "NEXA BOLD.ttf",    "ROBOTOCONDENSED-BOLD.ttf",
  };
  for (const bool lastSucceeds : {true, false}) {
    std::vector<QString> calls;
    const bool result = loadFontsWith([&](const QString &name) {
      calls.push_back(name);
      // The first fails and the others still run; only the last one's answer counts.
      return name == expected.back() ? lastSucceeds : calls.size() > 1;
    });
    EXPECT_EQ(calls, expected);
    EXPECT_EQ(result, lastSucceeds);
  }
  EXPECT_STREQ(fontResourceName(KXFontKind::InterBold), "INTER-BOLD");
  EXPECT_STREQ(fontResourceName(KXFontKind::RobotoCondensedBold), "ROBOTOCONDENSED-BOLD");
  EXPECT_STREQ(fontResourceName(static_cast<KXFontKind>(kKXFontKindCount)), "");
}

TEST_F(FontInstaller, ThemeLoadsIntoThePerUserFolder)
{
  ScopedEnv data("XDG_DATA_HOME", scratch.path("data"));
  EXPECT_EQ(defaultFontFolder(), QString::fromStdString(scratch.path("data/Ostrel/Inkory/Res/Fonts")));
  // The program embeds no font files: every install finds no resource and writes nothing.
  EXPECT_FALSE(KXDarkTheme().loadFonts());
  EXPECT_FALSE(std::filesystem::exists(scratch.path("data/Ostrel")));
}

}  // namespace
}  // namespace inkory
