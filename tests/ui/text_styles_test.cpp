// The text styles and the font each one really resolves to on this machine (the
// fonts come from fonts-inter, fonts-roboto-unhinted and fonts-league-spartan), and the
// themed label that wears them.

#include "ui/text_styles.h"
#include "editor/support/qt_app.h"
#include "platform/screen_density.h"
#include "ui/kx_label.h"
#include "ui/theme.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace inkory {
namespace {

// Fixture for the tests that depend on density. SetUp makes sure a Qt application exists before
// any font or widget is built. TearDown clears the density override on the shared Theme, so a
// density set by one test does not carry over into the next.
class StylesAt : public ::testing::Test {
protected:
  void SetUp() override { test::ensureQtApp(); }
  void TearDown() override { Theme().setScreenDensity(nullptr); }
  // Installs a fixed density on the global Theme. Tests call it before fontForStyle or before
  // building a label, and several tests change it partway through, which shows those calls read
  // the density each time.
  static void at(int ppi) { Theme().setScreenDensity(std::make_shared<FixedScreenDensity>(ppi)); }
};

// One expected entry of the style table. The first six values must match what TextStyles stores.
// resolvedFamily and weight are what QFontInfo should report once Qt has matched the font to an
// installed face.
struct StyleRow {
  KXTextStyleKind kind;
  const char *name;
  const char *family;
  const char *style;
  int size, lineHeight, letterSpacing;
  const char *resolvedFamily;  // "Nexa" means Nexa where installed, else League Spartan
  // Compared directly with QFontInfo::weight() of the resolved font.
  int weight;
};

// Rows follow the enum order, and the table test checks that each kind casts to its own index, so
// a new style must go in at the position of its enumerator. Ext is the only row whose resolved
// family differs from the declared one, because its style word carries "Condensed".
const StyleRow kRows[] = {
    {KXTextStyleKind::H1, "H1", "Nexa", "Bold", 96, 0, 0, "Nexa", 700},
    {KXTextStyleKind::H2, "H2", "Nexa", "Bold", 60, 0, 0, "Nexa", 700},
    {KXTextStyleKind::H3, "H3", "Nexa", "Bold", 48, 0, 0, "Nexa", 700},
    {KXTextStyleKind::H4, "H4", "Nexa", "Bold", 34, 0, 0, "Nexa", 700},
    {KXTextStyleKind::H5, "H5", "Nexa", "Bold", 24, 0, 0, "Nexa", 700},
    {KXTextStyleKind::H6, "H6", "Nexa", "Bold", 20, 0, 0, "Nexa", 700},
    {KXTextStyleKind::Subtitle1, "Subtitle1", "Inter", "Medium", 18, 0, 0, "Inter", 500},
    {KXTextStyleKind::Subtitle2, "Subtitle2", "Inter", "Bold", 14, 0, 0, "Inter", 700},
    {KXTextStyleKind::BodyClient1, "BodyClient1", "Inter", "Medium", 13, 16, 0, "Inter", 500},
    {KXTextStyleKind::BodyClient2, "BodyClient2", "Inter", "Medium", 11, 16, 0, "Inter", 500},
    {KXTextStyleKind::Button1, "Button1", "Nexa", "Bold", 16, 0, 0, "Nexa", 700},
    {KXTextStyleKind::Button2, "Button2", "Nexa", "Bold", 14, 0, -1, "Nexa", 700},
    {KXTextStyleKind::Link1, "Link1", "Inter", "Semi Bold", 16, 0, 0, "Inter", 600},
    {KXTextStyleKind::Link2, "Link2", "Inter", "Semi Bold", 14, 0, 0, "Inter", 600},
    {KXTextStyleKind::Link3, "Link3", "Inter", "Semi Bold", 10, 0, 6, "Inter", 600},
    {KXTextStyleKind::Caption, "Caption", "Inter", "Bold", 12, 0, 4, "Inter", 700},
    {KXTextStyleKind::Overline, "Overline", "Inter", "Semi Bold", 10, 0, 6, "Inter", 600},
    {KXTextStyleKind::Ext, "Ext", "Roboto", "Condensed Bold", 9, 11, 1, "Roboto Condensed", 700},
    {KXTextStyleKind::Share, "Share", "Inter", "Normal", 13, 0, 0, "Inter", 400},
};

// Works out the family QFontInfo should report for a row. "Nexa" becomes "League Spartan" when the
// font database has no Nexa family, and any other name is expected unchanged. For example, H1
// expects "Nexa" on a machine with Nexa installed and "League Spartan" otherwise, while Ext always
// expects "Roboto Condensed".
QString expectedFamily(const StyleRow &row)
{
  const QString family = QString::fromLatin1(row.resolvedFamily);
  // The lookup goes to the live font database, so the expectation follows what is installed on the
  // machine running the test.
  if (family == QLatin1String("Nexa") && !QFontDatabase::hasFamily(family))
    return QStringLiteral("League Spartan");
  return family;
}

TEST(TextStyleTable, HoldsTheNineteenStylesInOrder)
{
  // ASSERT rather than EXPECT: if the sizes differ, the loop below would index past the end of the
  // shorter table.
  ASSERT_EQ(std::size(kRows), TextStyles.size());
  for (std::size_t i = 0; i < std::size(kRows); ++i) {
    const StyleRow &row = kRows[i];
    SCOPED_TRACE(row.name);
    // Ties each enumerator to its row position, so H1 is 0 and Share is 18; a gap or reordering in
    // the enum fails here.
    EXPECT_EQ(static_cast<std::size_t>(row.kind), i);
    const KXTextStyle &s = textStyle(row.kind);
    EXPECT_EQ(s.styleName, row.name);
    EXPECT_EQ(s.fontFamily, row.family);
    EXPECT_EQ(s.fontStyle, row.style);
    EXPECT_EQ(s.fontSize, row.size);
    EXPECT_EQ(s.lineHeight, row.lineHeight);
    EXPECT_EQ(s.letterSpacing, row.letterSpacing);
  }
}

// The style words used in the table map to QFont weights, and "Condensed Bold" maps to plain Bold.
// "Condensed" alone and "Bolder" are outside the accepted set and throw std::invalid_argument.
TEST(TextStyleTable, StyleWordsNameTheirWeight)
{
  EXPECT_EQ(weightOfStyleWord("Normal"), QFont::Normal);
  EXPECT_EQ(weightOfStyleWord("Medium"), QFont::Medium);
  EXPECT_EQ(weightOfStyleWord("Semi Bold"), QFont::DemiBold);
  EXPECT_EQ(weightOfStyleWord("Bold"), QFont::Bold);
  EXPECT_EQ(weightOfStyleWord("Condensed Bold"), QFont::Bold);
  EXPECT_THROW(weightOfStyleWord("Condensed"), std::invalid_argument);
  EXPECT_THROW(weightOfStyleWord("Bolder"), std::invalid_argument);
}

// Every style must land on its own installed face: a style whose family is missing would
// otherwise show in Qt's default font without a word.
TEST_F(StylesAt, EachStyleResolvesToItsInstalledFaceAtEachDensity)
{
  // Each density is paired with the pixel height a style's size should become at that density; at
  // 96 ppi the size is used unchanged.
  const struct {
    int ppi;
    int (*height)(int);
  } densities[] = {
      {96, [](int size) { return size; }},
      // 11 × 1.25 = 13.75 → 14; 10 × 1.25 = 12.5 → 12 (ties to even); 9 → 11.25 → 11.
      {120, [](int size) { return static_cast<int>(std::nearbyint(size * 1.25)); }},
  };
  for (const auto &d : densities) {
    // The density changes between passes within one fixture instance, so each font built in the
    // loop must reflect the density current at that call.
    at(d.ppi);
    for (const StyleRow &row : kRows) {
      SCOPED_TRACE(std::string(row.name) + " at " + std::to_string(d.ppi) + " ppi");
      const QFont font = fontForStyle(row.kind);
      const QFontInfo info(font);
      // QFontInfo reports the face Qt actually matched, not the family that was asked for, so a
      // missing family shows up here as Qt's substitute.
      EXPECT_EQ(info.family(), expectedFamily(row));
      EXPECT_EQ(info.weight(), row.weight);
      EXPECT_FALSE(info.italic());
      EXPECT_EQ(font.pixelSize(), d.height(row.size));
      // The QFont's requested pixel size and the matched face's pixel size are both checked, so a
      // face that comes out at a different size also fails.
      EXPECT_EQ(info.pixelSize(), d.height(row.size));
    }
  }
}

// Spot checks at three densities. BodyClient2 (size 11) gives 11 at 96 ppi and 14 at 120 ppi
// (13.75 rounded). Link3 (size 10) gives 12 at 120 ppi, because 12.5 rounds to the even value. H1
// (size 96) gives 144 at 144 ppi, a factor of 1.5.
TEST_F(StylesAt, TheQuotedHeightsOfBodyClient2AndLink3)
{
  at(96);
  EXPECT_EQ(QFontInfo(fontForStyle(KXTextStyleKind::BodyClient2)).pixelSize(), 11);
  at(120);
  EXPECT_EQ(QFontInfo(fontForStyle(KXTextStyleKind::BodyClient2)).pixelSize(), 14);
  EXPECT_EQ(QFontInfo(fontForStyle(KXTextStyleKind::Link3)).pixelSize(), 12);
  at(144);
  EXPECT_EQ(QFontInfo(fontForStyle(KXTextStyleKind::H1)).pixelSize(), 144);
}

TEST_F(StylesAt, TextsAreTheQuotedOnes)
{
  // Pins the exact user-facing texts. notifystr returns a template whose placeholder arg() fills
  // with the file name.
  EXPECT_EQ(passwordstr(), QStringLiteral("Set file password"));
  EXPECT_EQ(notifystr().arg(QStringLiteral("a...b.png")),
            QStringLiteral("Share link to \"a...b.png\" was copied to your clipboard. This file shared "
                           "using Korvex service."));
  EXPECT_EQ(slide1titlestr(), QStringLiteral("Share your snaps instantly using Blockchain-secured storage."));
  EXPECT_EQ(slide1descstr(), QStringLiteral("Powered by"));
  EXPECT_EQ(slide2titlestr(), QStringLiteral("Click Share to copy private-link to your image."));
  EXPECT_EQ(slide2descstr(),
            QStringLiteral("Mark up your image then click on share. Private share link will be copied to "
                           "your clipboard. Share it with anyone to access the image."));
  EXPECT_EQ(welcometitlestr(), QStringLiteral("Log in to continue."));
  EXPECT_EQ(welcomedescstr(),
            QStringLiteral("Please login with Blockstack to create your secure storage. Blockstack provides "
                           "Distributed Storage that allows you to fully manage your identity and data and "
                           "keep them private with GDPR compliance."));
  EXPECT_EQ(thirdpartystr(), QStringLiteral("Third-Party Software Notices"));
  EXPECT_EQ(legalstr(), QStringLiteral("Legal"));
  // Only the first character of this string is fixed, to U+00A9. On failure the message prints the
  // whole string.
  EXPECT_TRUE(rightsstr().startsWith(QChar(0x00A9))) << rightsstr().toStdString();
}

// A new label is 224 by 24 at the origin at all three densities, so the default size is not
// scaled. Its other defaults are checked too: the H1 style and FineAntialiasing.
TEST_F(StylesAt, ANewLabelIs224By24LeftTopEmptyAtEveryDensity)
{
  for (int ppi : {96, 120, 144}) {
    at(ppi);
    QWidget parent;
    // The parent owns the label through Qt's parent-child tie and destroys it at the end of each
    // pass.
    auto *label = new KXLabel(&parent);
    SCOPED_TRACE(ppi);
    EXPECT_EQ(label->geometry(), QRect(0, 0, 224, 24));
    EXPECT_EQ(label->alignment(), Qt::AlignLeft | Qt::AlignTop);
    EXPECT_TRUE(label->text().isEmpty());
    EXPECT_FALSE(label->autoSize());
    EXPECT_EQ(label->textStyle(), KXTextStyleKind::H1);
    EXPECT_EQ(label->fontQuality(), KXFontQuality::FineAntialiasing);
  }
}

// Setting a style replaces only what the style decides. At 120 ppi, H1 becomes a 120-pixel font
// (96 × 1.25). An underline the caller set is kept, a font quality set earlier returns to
// FineAntialiasing, and setting the same style again changes neither the font nor the geometry.
TEST_F(StylesAt, SettingAStyleAppliesItsFontAndTwiceChangesNothing)
{
  at(120);
  QWidget parent;
  KXLabel label(&parent);
  label.setText(QStringLiteral("version 1.0"));
  label.setTextStyle(KXTextStyleKind::H1);
  EXPECT_EQ(label.font().pixelSize(), 120);
  EXPECT_EQ(QFontInfo(label.font()).family(), expectedFamily(kRows[0]));

  QFont underlined = label.font();
  underlined.setUnderline(true);
  label.setFont(underlined);
  // ClearType is set just before the style change to show that setTextStyle puts FineAntialiasing
  // back.
  label.setFontQuality(KXFontQuality::ClearType);
  label.setTextStyle(KXTextStyleKind::BodyClient2);
  const QFont once = label.font();
  const QRect geometryOnce = label.geometry();
  EXPECT_EQ(label.textStyle(), KXTextStyleKind::BodyClient2);
  EXPECT_EQ(QFontInfo(once).family(), QStringLiteral("Inter"));
  // 11 × 1.25 = 13.75, which rounds to 14.
  EXPECT_EQ(once.pixelSize(), 14);
  EXPECT_TRUE(once.underline()) << "the caller's underline survives a change of style";
  EXPECT_EQ(label.fontQuality(), KXFontQuality::FineAntialiasing);

  label.setTextStyle(KXTextStyleKind::BodyClient2);
  EXPECT_EQ(label.font(), once);
  EXPECT_EQ(label.geometry(), geometryOnce);
  EXPECT_EQ(geometryOnce.size(), QSize(224, 24)) << "without auto-size the style leaves the size";
}

// With autoSize on, the label takes the bounding box of its text in its own font and keeps its
// position. The label resizes both when the text changes and when the style is reapplied after a
// density change.
TEST_F(StylesAt, AutoSizeFitsTheTextAndFollowsItsChanges)
{
  at(96);
  QWidget parent;
  KXLabel label(&parent);
  label.move(41, 204);
  label.setTextStyle(KXTextStyleKind::BodyClient2);
  label.setText(QStringLiteral("Legal"));
  // Before autoSize is turned on, new text leaves the default 224 by 24 size.
  EXPECT_EQ(label.size(), QSize(224, 24));
  label.setAutoSize(true);
  const QFontMetrics metrics(label.font());
  const auto extent = [&](const QString &text) {
    return metrics.boundingRect(QRect(), Qt::AlignLeft | Qt::AlignTop, text).size();
  };
  EXPECT_EQ(label.geometry(), QRect(QPoint(41, 204), extent(QStringLiteral("Legal"))));
  EXPECT_EQ(label.height(), metrics.height());
  label.setText(QStringLiteral("Third-Party Software Notices"));
  EXPECT_EQ(label.size(), extent(QStringLiteral("Third-Party Software Notices")));
  at(144);
  // The style is applied again after the density change so the label rebuilds its font at 144 ppi;
  // the test does not expect the change of density alone to resize the label.
  label.setTextStyle(KXTextStyleKind::BodyClient2);
  EXPECT_EQ(label.height(), QFontMetrics(label.font()).height()) << "a larger font grows the label";
  // The label grows from its top-left corner, so the position set before the style change stays in
  // place.
  EXPECT_EQ(label.pos(), QPoint(41, 204));
}

}  // namespace
}  // namespace inkory
