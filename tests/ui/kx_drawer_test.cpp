// The edit-box drawer's pixels: field and corners, placeholder, text colours before and
// from the selected line, the selection's teal veil and the caret bar.

#include "ui/kx_drawer.h"
#include "editor/support/qt_app.h"
#include "platform/screen_density.h"
#include "ui/text_styles.h"
#include "ui/theme.h"

#include <QFontMetrics>
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace inkory {
namespace {

// Opaque expected colours. kKX is the box, kKXO the box while hovered, kField the edit field,
// kGrey and kWhite the two text colours, kCaret the caret.
constexpr QRgb kKX = 0xFF18191A;
constexpr QRgb kKXO = 0xFF1F2021;
constexpr QRgb kField = 0xFF2A2C2E;
constexpr QRgb kGrey = 0xFFABB2B2;
constexpr QRgb kWhite = 0xFFFAFFFE;
constexpr QRgb kCaret = 0xFF45E5D3;

// src at alpha a over an opaque dst, as the painter blends it.
QRgb over(QRgb src, int a, QRgb dst)
{
  // Rounds to nearest. For example, s = 255, d = 0, a = 128 gives (32640 + 127) / 255 = 128.
  const auto mix = [a](int s, int d) { return (s * a + d * (255 - a) + 127) / 255; };
  return qRgb(mix(qRed(src), qRed(dst)), mix(qGreen(src), qGreen(dst)), mix(qBlue(src), qBlue(dst)));
}

int distance(QRgb a, QRgb b)
{
  // The largest single-channel gap, ignoring alpha. The small tolerances used with it allow for
  // anti-aliasing and rounding.
  return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
}

class DrawerTest : public ::testing::Test {
protected:
  void SetUp() override
  {
    test::ensureQtApp();
    // A fixed 96 ppi keeps font sizes and metrics the same on every machine.
    Theme().setScreenDensity(std::make_shared<FixedScreenDensity>(96));
    box.size = QSize(160, 64);
    box.font = fontForStyle(KXTextStyleKind::Subtitle2);  // bold: glyph stems reach full colour
    // Line bands and advances in the tests are measured with the same font the box carries.
    metrics = std::make_unique<QFontMetrics>(box.font);
  }
  void TearDown() override { Theme().setScreenDensity(nullptr); }

  QImage paint() const
  {
    // Magenta differs from every expected colour, so any pixel the drawer leaves unpainted shows
    // up.
    QImage image(box.size, QImage::Format_ARGB32);
    image.fill(Qt::magenta);
    QPainter painter(&image);
    KXDrawer().drawEdit(painter, box);
    return image;
  }

  // The pixel in the band of line `line` (columns x0..x1) farthest from the field colour.
  QRgb inkOfLine(const QImage &image, int line, int x0, int x1) const
  {
    // Line n occupies rows kTextMarginY + n × height up to, but not including, one line height
    // further down.
    const int top = KXDrawer::kTextMarginY + line * metrics->height();
    // Starting from the field colour means a band with no ink returns exactly kField. Tests rely
    // on this to assert a line is empty.
    QRgb best = kField;
    for (int y = top; y < top + metrics->height(); ++y)
      for (int x = x0; x < x1; ++x)
        if (distance(image.pixel(x, y), kField) > distance(best, kField))
          best = image.pixel(x, y);
    return best;
  }

  KXEditBoxState box;
  std::unique_ptr<QFontMetrics> metrics;
};

TEST_F(DrawerTest, EmptyBoxShowsTheRoundedFieldAndThePlaceholder)
{
  const QImage image = paint();
  EXPECT_EQ(image.pixel(0, 0), kKX) << "the rounded corner leaves the box colour";
  EXPECT_EQ(image.pixel(159, 63), kKX);
  EXPECT_EQ(image.pixel(150, 50), kField);
  // The outer row is the rectangle's edge through the pixel centres: half covered.
  EXPECT_LE(distance(image.pixel(80, 0), over(kField, 128, kKX)), 2);
  EXPECT_LE(distance(image.pixel(0, 32), over(kField, 128, kKX)), 2);

  // The placeholder is only checked across its own measured width on the first line.
  const int width = metrics->horizontalAdvance(passwordstr());
  EXPECT_LE(distance(inkOfLine(image, 0, KXDrawer::kTextMarginX, KXDrawer::kTextMarginX + width), kGrey), 2);
  EXPECT_EQ(inkOfLine(image, 1, 2, 158), kField) << "one line of placeholder only";
  // No caret unless it is visible.
  for (int x = 0; x < 160; ++x)
    EXPECT_GT(distance(image.pixel(x, 10), kCaret), 20);

  box.stateBits = 1u << 5;  // the over flag of the control's state set
  const QImage hovered = paint();
  EXPECT_EQ(hovered.pixel(0, 0), kKXO);
  EXPECT_EQ(hovered.pixel(150, 50), kField);
  box.stateBits = ~(1u << 5);  // the other bits say nothing about the colour
  EXPECT_EQ(paint().pixel(0, 0), kKX);
}

TEST_F(DrawerTest, TextIsGreyWithoutSelectionAndTheCaretIsATwoPixelBar)
{
  // Caret on the second line after "MM", so its x is the margin plus the advance of two M's.
  box.lines = {QStringLiteral("HHHH"), QStringLiteral("MMMM")};
  box.caretVisible = true;
  box.caretLine = 1;
  box.caretColumn = 2;
  const QImage image = paint();
  EXPECT_LE(distance(inkOfLine(image, 0, 0, 150), kGrey), 2);
  const QPoint caret = KXDrawer().caretPosition(box);
  EXPECT_EQ(caret, QPoint(KXDrawer::kTextMarginX + metrics->horizontalAdvance(QStringLiteral("MM")),
                          KXDrawer::kTextMarginY + metrics->height()));
  const int mid = caret.y() + metrics->height() / 2;
  // The bar is exactly two pixels wide, starting at the caret's x.
  EXPECT_EQ(image.pixel(caret.x(), mid), kCaret);
  EXPECT_EQ(image.pixel(caret.x() + 1, mid), kCaret);
  EXPECT_NE(image.pixel(caret.x() + 2, mid), kCaret);
  EXPECT_NE(image.pixel(caret.x() - 1, mid), kCaret);
  // The bar covers the full line height: from caret.y down to caret.y + height − 1, and no
  // further.
  EXPECT_EQ(image.pixel(caret.x(), caret.y()), kCaret);
  EXPECT_EQ(image.pixel(caret.x(), caret.y() + metrics->height() - 1), kCaret);
  EXPECT_NE(image.pixel(caret.x(), caret.y() + metrics->height()), kCaret);
  EXPECT_LE(distance(inkOfLine(image, 1, 2, caret.x()), kGrey), 2) << "the text beside the caret";
}

TEST_F(DrawerTest, SelectionVeilsItsPartAndWhitensTextFromItsLineOn)
{
  // Selection on the second line from column 4, covering the two spaces and the first H after
  // them.
  box.lines = {QStringLiteral("HHHH"), QStringLiteral("HHHH  HH"), QStringLiteral("HHHH")};
  box.selectionLine = 1;
  box.selectionStart = 4;
  box.selectionLength = 3;  // "  H"
  const QImage image = paint();

  // x0 and x1 are the selection's left and right edges in the image.
  const int x0 = KXDrawer::kTextMarginX + metrics->horizontalAdvance(QStringLiteral("HHHH"));
  const int x1 = KXDrawer::kTextMarginX + metrics->horizontalAdvance(QStringLiteral("HHHH  H"));
  const int top = KXDrawer::kTextMarginY + metrics->height();
  // The veil is the teal at alpha 97 of 255 over the field.
  const QRgb veiled = over(0xFF20A9BC, 97, kField);
  // The two spaces are bare field under the veil; the edges of the selected part are sharp.
  EXPECT_LE(distance(image.pixel(x0 + 2, top + 2), veiled), 2);
  EXPECT_LE(distance(image.pixel(x0, top + metrics->height() - 1), veiled), 2);
  // The rows just above and below stay bare field, so the veil is exactly one line tall.
  EXPECT_EQ(image.pixel(x0 + 2, top - 1), kField);
  EXPECT_EQ(image.pixel(x0 + 2, top + metrics->height()), kField);

  EXPECT_LE(distance(inkOfLine(image, 0, 0, 150), kGrey), 2) << "a line above the selection stays grey";
  EXPECT_LE(distance(inkOfLine(image, 1, 0, x0), kWhite), 2);
  // Only the last selected H, from x1 minus one H advance up to x1, is sampled, so the reading is
  // taken under the veil.
  EXPECT_LE(distance(inkOfLine(image, 1, x1 - metrics->horizontalAdvance(QLatin1Char('H')), x1),
                     over(0xFF20A9BC, 97, kWhite)),
            2)
      << "the selected glyph is white under the veil";
  EXPECT_LE(distance(inkOfLine(image, 2, 0, 150), kWhite), 2) << "and so is every line after it";
}

TEST_F(DrawerTest, ScrollingMovesTextAndCaretTogether)
{
  // firstVisibleLine 1 draws "HH" in the first row, shifted 3 pixels left by scrollX. The caret at
  // column 0 therefore lands at kTextMarginX − 3.
  box.lines = {QStringLiteral("one"), QStringLiteral("HH")};
  box.firstVisibleLine = 1;
  box.scrollX = 3;
  box.caretVisible = true;
  box.caretLine = 1;
  box.caretColumn = 0;
  const QImage image = paint();
  EXPECT_EQ(KXDrawer().caretPosition(box), QPoint(KXDrawer::kTextMarginX - 3, KXDrawer::kTextMarginY));
  EXPECT_EQ(image.pixel(KXDrawer::kTextMarginX - 3, KXDrawer::kTextMarginY + 3), kCaret);
  EXPECT_LE(distance(inkOfLine(image, 0, 4, 150), kGrey), 2) << "the second line now shows first";
  // "one" is scrolled out, so nothing is drawn in the second row.
  EXPECT_EQ(inkOfLine(image, 1, 10, 150), kField);
}

}  // namespace
}  // namespace inkory
