/*
 * Tests the toolbar button's look and pictures. faceLook picks fill and outline from the enabled,
 * down, hover and pressed flags, and renderButtonFace paints the glyph, arrow and caption at
 * places scaled by the theme. ToolbarFlags holds at most one hover or pressed flag, and
 * pictureSetFor picks picture files by density. Theme() is shared by every test, so tests that
 * move to another density set 96 again at the end.
 */
#include "editor/toolbar_face.h"
#include "editor/picture_set.h"
#include "editor/support/qt_app.h"
#include "platform/screen_density.h"
#include "ui/theme.h"

#include <gtest/gtest.h>

#include <memory>

using namespace inkory;

namespace {

// Changes the shared Theme() and returns it; the density stays set for all later code until
// changed again.
KXTheme& themeAt(int ppi)
{
  Theme().setScreenDensity(std::make_shared<FixedScreenDensity>(ppi));
  return Theme();
}

// Blends c over white at an opacity out of 255, rounding to nearest: for opacity 97 and a channel
// of 0, (255 * 158 + 0 + 127) / 255 gives 158.
QColor blendOnWhite(const QColor& c, int opacity)
{
  auto mix = [&](int v) { return (255 * (255 - opacity) + v * opacity + 127) / 255; };
  return QColor(mix(c.red()), mix(c.green()), mix(c.blue()));
}

// The largest difference over the red, green and blue channels; alpha is ignored. The tests allow
// 1 or 2 for rounding while painting.
int distance(QRgb a, const QColor& b)
{
  return std::max({std::abs(qRed(a) - b.red()), std::abs(qGreen(a) - b.green()), std::abs(qBlue(a) - b.blue())});
}

TEST(ToolbarFace, FillAndOutlinePerState)
{
  KXTheme& theme = themeAt(96);
  const FaceColors colors;
  const QColor white(255, 255, 255), hover(0xF8, 0xFA, 0xFA), pressed(0xF3, 0xF5, 0xF5);
  const QColor border(0xEB, 0xEB, 0xEB), downBorder(0xE8, 0xC3, 0xE7), light(0xFC, 0xD4, 0xFB);
  const struct {
    const char* label;
    ToolbarButtonId id;
    bool enabled, down, hover, pressed;
    QColor fill, outline;
    int opacity;
  } cases[] = {
      {"normal", ToolbarButtonId::Filters, true, false, false, false, white, border, 255},
      {"hover", ToolbarButtonId::Shapes, true, false, true, false, hover, border, 255},
      {"pressed", ToolbarButtonId::Save, true, false, false, true, pressed, border, 255},
      {"down whatever the pointer", ToolbarButtonId::Filters, true, true, true, false, light, downBorder, 255},
      {"down and pressed", ToolbarButtonId::Shapes, true, true, false, true, light, downBorder, 255},
      {"save has no down look", ToolbarButtonId::Save, true, true, false, false, white, border, 255},
      {"disabled", ToolbarButtonId::Filters, false, false, false, false, white, border, 97},
      {"disabled and down", ToolbarButtonId::Shapes, false, true, false, false, light, downBorder, 97},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    FaceInput in;
    in.id = c.id;
    in.size = QSize(50, 28);
    in.enabled = c.enabled;
    in.down = c.down;
    in.hover = c.hover;
    in.pressed = c.pressed;
    // The cases show that down wins over hover and pressed except on Save, which has no down look,
    // and that disabled keeps the colours and changes only the opacity, 97 instead of 255.
    const FaceLook look = faceLook(in, colors, theme);
    EXPECT_EQ(look.fill, c.fill);
    EXPECT_EQ(look.outline, c.outline);
    EXPECT_EQ(faceOpacity(c.enabled), c.opacity);

    // On the rendered face: the middle of the box between glyph and arrow shows the
    // fill, the left edge the outline, both blended on white by the opacity.
    const QImage face = renderButtonFace(in, colors, theme);
    ASSERT_EQ(face.size(), QSize(50, 28));
    // On a 50 wide face at 96 ppi the glyph area covers x 6 to 25 and the arrow 30 to 49, so x 28
    // shows only the fill.
    EXPECT_LE(distance(face.pixel(28, 14), blendOnWhite(c.fill, c.opacity)), 1);
    // Column 0 is the outline.
    EXPECT_LE(distance(face.pixel(0, 14), blendOnWhite(c.outline, c.opacity)), 1);
  }
}

TEST(ToolbarFace, GlyphArrowAndCaptionSitAtTheirScaledPlaces)
{
  inkory::test::ensureQtApp();  // the caption needs the font database
  QImage glyph(40, 40, QImage::Format_ARGB32);
  glyph.fill(qRgb(255, 0, 0));
  QImage arrow(40, 40, QImage::Format_ARGB32);
  arrow.fill(qRgb(0, 0, 255));
  const struct {
    int ppi;
    QSize mode, share;
    int side, glyphX, top, captionRight;
  } cases[] = {
      {96, QSize(50, 28), QSize(78, 28), 20, 6, 4, 68},
      {144, QSize(75, 42), QSize(117, 42), 30, 9, 6, 102},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ppi);
    KXTheme& theme = themeAt(c.ppi);
    FaceInput in;
    in.id = ToolbarButtonId::Filters;
    in.size = c.mode;
    in.glyph = glyph;
    in.arrow = arrow;
    const QImage face = renderButtonFace(in, FaceColors(), theme);
    const int w = c.mode.width();
    // The last row the pictures cover: 4 + 20 - 1 = 23 at 96 ppi, 6 + 30 - 1 = 35 at 144.
    const int last = c.top + c.side - 1;
    // Glyph from (Scale(6), Scale(4)), arrow from (W - Scale(20), Scale(4)), both Scale(20) square.
    EXPECT_EQ(face.pixel(c.glyphX, c.top), qRgb(255, 0, 0));
    EXPECT_EQ(face.pixel(c.glyphX + c.side - 1, last), qRgb(255, 0, 0));
    EXPECT_NE(face.pixel(c.glyphX - 1, c.top), qRgb(255, 0, 0));
    EXPECT_NE(face.pixel(c.glyphX, last + 1), qRgb(255, 0, 0));
    // The arrow starts at the width minus its side: 50 - 20 = 30 at 96 ppi, 75 - 30 = 45 at 144.
    EXPECT_EQ(face.pixel(w - c.side, c.top), qRgb(0, 0, 255));
    EXPECT_EQ(face.pixel(w - 1, last), qRgb(0, 0, 255));
    EXPECT_NE(face.pixel(w - c.side - 1, c.top), qRgb(0, 0, 255));
    EXPECT_NE(face.pixel(w - c.side - 1, c.top), qRgb(255, 0, 0));  // a gap between the two

    in.id = ToolbarButtonId::Save;  // no arrow on a plain button
    // Save gets no arrow even though in.arrow is still set.
    EXPECT_NE(renderButtonFace(in, FaceColors(), theme).pixel(w - 1, c.top + 5), qRgb(0, 0, 255));

    // The caption ends Scale(10) before the right edge and is centred vertically.
    in = FaceInput();
    in.id = ToolbarButtonId::Share;
    in.size = c.share;
    in.caption = QStringLiteral("Share");
    const QImage share = renderButtonFace(in, FaceColors(), theme);
    // The box of all pixels darker than grey 200 is taken as the caption's ink; no glyph or arrow
    // is set here.
    int right = -1, top = share.height(), bottom = -1;
    for (int y = 0; y < share.height(); ++y)
      for (int x = 0; x < share.width(); ++x)
        if (qGray(share.pixel(x, y)) < 200) {
          right = std::max(right, x);
          top = std::min(top, y);
          bottom = std::max(bottom, y);
        }
    // The ink ends 1 to 4 pixels left of the width minus Scale(10): 78 - 10 = 68 at 96 ppi, 117 -
    // 15 = 102 at 144.
    EXPECT_LE(right, c.captionRight - 1);
    EXPECT_GE(right, c.captionRight - 4);
    // top + bottom equals height - 1 when the caption is centred; the allowance grows with
    // density, 5 at 96 ppi and 6 at 144.
    EXPECT_LE(std::abs((top + bottom) - (share.height() - 1)), 2 * c.ppi / 96 + 3);
  }
  themeAt(96);
}

TEST(ToolbarFace, ShareCaptionIsDarkOnlyWhileItReadsShare)
{
  inkory::test::ensureQtApp();  // text needs the font database
  KXTheme& theme = themeAt(96);
  // Returns the darkest pixel by qGray in x 20 to 69 and y 4 to 23, the caption's area on a 78 by
  // 28 face.
  auto darkest = [&](const QString& caption) {
    FaceInput in;
    in.id = ToolbarButtonId::Share;
    in.size = QSize(78, 28);
    in.caption = caption;
    const QImage face = renderButtonFace(in, FaceColors(), theme);
    QRgb best = qRgb(255, 255, 255);
    for (int y = 4; y < 24; ++y)
      for (int x = 20; x < 70; ++x)
        if (qGray(face.pixel(x, y)) < qGray(best))
          best = face.pixel(x, y);
    return best;
  };
  // Only the exact caption "Share" gets the darker colour; other text, and even the lower-case
  // "share", gets the lighter one, so the match is case-sensitive.
  EXPECT_LE(distance(darkest(QStringLiteral("Share")), QColor(0x68, 0x70, 0x70)), 2);
  EXPECT_LE(distance(darkest(QStringLiteral("Uploading...")), QColor(0x95, 0x9E, 0x9E)), 2);
  EXPECT_LE(distance(darkest(QStringLiteral("share")), QColor(0x95, 0x9E, 0x9E)), 2);
}

TEST(ToolbarFlags, AtMostOneFlagAndShareIgnoresThePointerWhileUploading)
{
  ToolbarFlags flags;
  const QString share = QStringLiteral("Share");
  // Setting one flag clears the earlier one: the hover on Filters goes when Save is pressed, and
  // that press goes when Share is hovered.
  flags.setHover(ToolbarButtonId::Filters, share);
  flags.setPressed(ToolbarButtonId::Save, share);
  EXPECT_FALSE(flags.hover(ToolbarButtonId::Filters));
  EXPECT_TRUE(flags.pressed(ToolbarButtonId::Save));
  flags.setHover(ToolbarButtonId::Share, share);
  EXPECT_TRUE(flags.hover(ToolbarButtonId::Share));
  EXPECT_FALSE(flags.pressed(ToolbarButtonId::Save));

  const QString uploading = QStringLiteral("Uploading...");
  // While the caption reads "Uploading...", hover and press on Share are ignored and leave the
  // Shapes hover in place.
  flags.reset();
  flags.setHover(ToolbarButtonId::Shapes, uploading);
  flags.setHover(ToolbarButtonId::Share, uploading);
  flags.setPressed(ToolbarButtonId::Share, uploading);
  EXPECT_TRUE(flags.hover(ToolbarButtonId::Shapes));  // Share's events left it alone
  EXPECT_FALSE(flags.hover(ToolbarButtonId::Share));
  EXPECT_FALSE(flags.pressed(ToolbarButtonId::Share));
}

TEST(PictureSet, ChosenByDensityAndResampledToScale20)
{
  inkory::test::ensureQtApp();
  const struct {
    int ppi;
    bool doubleSize;
    int icon;
  } cases[] = {{72, true, 15}, {96, false, 20}, {120, true, 25}, {144, true, 30}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ppi);
    KXTheme& theme = themeAt(c.ppi);
    const PictureSet set = pictureSetFor(theme);
    EXPECT_EQ(set.doubleSize, c.doubleSize);
    const QString suffix = c.doubleSize ? QStringLiteral("_2X") : QString();
    EXPECT_EQ(set.emptyPicture, QStringLiteral(":/pictures/I_EMPTY_DOCS") + suffix + QStringLiteral(".png"));
    EXPECT_EQ(set.arrow, QStringLiteral(":/pictures/ARROW_DROP_DOWN_18PX") + suffix + QStringLiteral(".png"));
    ASSERT_EQ(set.tools.size(), kToolPictureCount);
    ASSERT_EQ(set.share.size(), kSharePictureCount);
    ASSERT_EQ(set.palette.size(), kPalettePictureCount);
    EXPECT_EQ(set.tools[6], QStringLiteral(":/pictures/tools/6") + suffix + QStringLiteral(".png"));

    // Pictures load at their file size, 40 for double size and 20 for plain; only resampleIcon
    // brings them to Scale(20).
    const int side = c.doubleSize ? 40 : 20;
    for (const QStringList* list : {&set.tools, &set.share, &set.palette})
      for (const QImage& picture : loadPictures(*list))
        EXPECT_EQ(picture.size(), QSize(side, side));
    EXPECT_EQ(QImage(set.emptyPicture).size(), c.doubleSize ? QSize(256, 176) : QSize(128, 88));
    EXPECT_EQ(resampleIcon(QImage(set.arrow), theme).size(), QSize(c.icon, c.icon));
  }
  // Back to the default density for the tests that run after this one.
  themeAt(96);
}

}  // namespace
