#include "render/renderer.h"

#include "render_fixtures.h"

#include <gtest/gtest.h>

#include <climits>

namespace inkory {
namespace {

using testing::filledImage;
using testing::noiseImage;

constexpr QRgb kClear = 0;

EditorSettings penSettings(int width, QColor color = QColor(200, 0, 0))
{
  EditorSettings s;
  s.strokeSmall = s.strokeMedium = s.strokeLarge = width;
  s.drawColor = color;
  s.fillColor = QColor(10, 20, 30);
  return s;
}

QImage drawn(QImage target, ActiveTool tool, LayerRect r, const EditorSettings& s)
{
  drawLayer(LayerEx{r, tool}, target, s);
  return target;
}

struct Probe {
  int x, y;
  int alpha;  // coverage on a transparent target, ±3
};

void expectAlphas(const QImage& img, std::initializer_list<Probe> probes, const char* what)
{
  for (const Probe& p : probes)
    EXPECT_NEAR(qAlpha(img.pixel(p.x, p.y)), p.alpha, 3) << what << " at " << p.x << "," << p.y;
}

TEST(RenderShapes, RectangleHasBevelledOuterAndSquareInnerCornersOnPixelCentres)
{
  // Pen 8 around the centres of pixels 10..40 × 10..30: outer edge at 6.5, inner at 14.5;
  // the corner bevel x + y = 15.34 leaves (2 − √2)·4 of each side cut off.
  const QImage img = drawn(filledImage(60, 50, kClear), atRect, {10, 10, 40, 30}, penSettings(8));
  expectAlphas(img,
               {
                   {25, 10, 255},
                   {25, 6, 128},
                   {25, 14, 128},
                   {25, 15, 0},
                   {25, 5, 0},     // top edge
                   {6, 6, 0},      // corner cut away
                   {7, 7, 55},     // bevel crosses this pixel's corner
                   {8, 7, 240},    // ...and nearly misses this one (a plain bevel would leave 0)
                   {14, 14, 191},  // square inner corner: three quarters covered
                   {44, 20, 128},
                   {40, 30, 255},
               },
               "pen 8");
  EXPECT_EQ(qRgb(qRed(img.pixel(25, 10)), qGreen(img.pixel(25, 10)), qBlue(img.pixel(25, 10))), qRgb(200, 0, 0));

  // A one-pixel pen lies exactly on the named pixels.
  const QImage thin = drawn(filledImage(30, 30, kClear), atRect, {5, 5, 20, 20}, penSettings(1));
  expectAlphas(thin, {{5, 12, 255}, {4, 12, 0}, {6, 12, 0}, {12, 20, 255}, {12, 21, 0}}, "pen 1");
}

TEST(RenderShapes, ShapesDraggedEitherWayRenderTheSame)
{
  const EditorSettings s = penSettings(5);
  for (const ActiveTool tool : {atRect, atCircle, atBlur, atPixelate, atColor}) {
    const QImage base = noiseImage(50, 40, 9);
    EXPECT_EQ(drawn(base, tool, {40, 33, 6, 4}, s), drawn(base, tool, {6, 4, 40, 33}, s)) << tool;
    EXPECT_EQ(drawn(base, tool, {6, 33, 40, 4}, s), drawn(base, tool, {6, 4, 40, 33}, s)) << tool;
  }
}

TEST(RenderShapes, EllipseIsInscribedInTheRectangle)
{
  const QImage img = drawn(filledImage(60, 40, kClear), atCircle, {10, 10, 50, 30}, penSettings(2));
  expectAlphas(img,
               {
                   {30, 10, 255},
                   {30, 30, 255},
                   {10, 20, 255},
                   {50, 20, 255},  // the four extremes
                   {30, 20, 0},    // inside untouched
                   {11, 11, 0},
                   {15, 10, 0},  // no straight edge or corner of the rectangle
               },
               "ellipse");
}

TEST(RenderShapes, ArrowHeadSitsAtTheReleasePoint)
{
  // Pen 4: each stroke of the head reaches 8 back and 8 out from the release point.
  const struct {
    LayerRect r;
    QPoint onHead;    // a pixel on one stroke of the head
    QPoint mirrored;  // the same place at the start, which has no head
  } cases[] = {
      {{10, 30, 50, 30}, {43, 23}, {17, 23}},  // to the right
      {{50, 30, 10, 30}, {17, 23}, {43, 23}},  // to the left: head at the left end
      {{30, 10, 30, 50}, {23, 43}, {23, 17}},  // down
      {{30, 50, 30, 10}, {23, 17}, {23, 43}},  // up
      {{10, 10, 50, 50}, {50, 39}, {10, 21}},  // diagonal: head strokes run back along the axes
  };
  for (const auto& c : cases) {
    const QImage img = drawn(filledImage(60, 60, kClear), atArrow, c.r, penSettings(4));
    EXPECT_GT(qAlpha(img.pixel(c.onHead)), 200) << c.r.left << "," << c.r.top << " head";
    EXPECT_EQ(qAlpha(img.pixel(c.mirrored)), 0) << c.r.left << "," << c.r.top << " start";
    EXPECT_EQ(qAlpha(img.pixel(c.r.right, c.r.bottom)), 255);
  }
  // The start is round, reaching half a pen before the press point.
  const QImage right = drawn(filledImage(60, 60, kClear), atArrow, {10, 30, 50, 30}, penSettings(4));
  EXPECT_EQ(qAlpha(right.pixel(9, 30)), 255);
  EXPECT_EQ(qAlpha(right.pixel(7, 30)), 0);
}

// Smallest rectangle holding every pixel with any coverage.
QRect coveredBounds(const QImage& img)
{
  QRect bounds;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x)
      if (qAlpha(img.pixel(x, y)) > 0)
        bounds |= QRect(x, y, 1, 1);
  return bounds;
}

TEST(RenderShapes, ArrowHeadReachesTwoPenWidthsBackAndOut)
{
  // Pixel-centre geometry, pen w: the round start reaches w/2 before the press point, the
  // head strokes end 2w out to each side (plus their round ends, w/2), and the bevelled
  // tip passes the release point by w/(2√2).
  const struct {
    int pen;
    LayerRect r;
    QRect bounds;
    QPoint pastStrokeEnds[2];  // just beyond where each head stroke ends: a longer one covers it
  } cases[] = {
      {4, {10, 30, 50, 30}, QRect(QPoint(8, 20), QPoint(51, 40)), {{40, 20}, {40, 40}}},
      {12, {20, 60, 100, 60}, QRect(QPoint(14, 30), QPoint(104, 90)), {{69, 29}, {69, 91}}},
      {4, {30, 50, 30, 10}, QRect(QPoint(20, 9), QPoint(40, 52)), {{20, 20}, {40, 20}}},  // up
  };
  for (const auto& c : cases) {
    const QImage img = drawn(filledImage(120, 120, kClear), atArrow, c.r, penSettings(c.pen));
    EXPECT_EQ(coveredBounds(img), c.bounds) << "pen " << c.pen;
    for (const QPoint& p : c.pastStrokeEnds)
      EXPECT_EQ(qAlpha(img.pixel(p)), 0) << "pen " << c.pen << " at " << p.x() << "," << p.y();
  }
}

TEST(RenderShapes, OutlinesArePaintedOnceWhereTheirPartsOverlap)
{
  // With a translucent pen, a second coat where the shaft meets the head (or where an
  // outline overlaps itself) would show as a higher alpha.
  const EditorSettings s = penSettings(12, QColor(0, 0, 255, 100));
  const struct {
    ActiveTool tool;
    LayerRect r;
  } cases[] = {
      {atArrow, {5, 50, 70, 20}},
      {atArrow, {40, 40, 44, 41}},  // very short: head over the start
      {atRect, {20, 20, 26, 60}},
      {atCircle, {10, 10, 30, 70}},
  };
  for (const auto& c : cases) {
    const QImage img = drawn(filledImage(80, 80, kClear), c.tool, c.r, s);
    int maxAlpha = 0;
    for (int y = 0; y < 80; ++y)
      for (int x = 0; x < 80; ++x)
        maxAlpha = std::max(maxAlpha, qAlpha(img.pixel(x, y)));
    EXPECT_NEAR(maxAlpha, 100, 1) << c.tool;
  }
}

TEST(RenderShapes, DegenerateAnnotationsDrawNothing)
{
  const QImage base = noiseImage(30, 30, 4);
  const EditorSettings s = penSettings(4);
  const struct {
    ActiveTool tool;
    LayerRect r;
  } cases[] = {
      {atNone, {2, 2, 20, 20}}, {atRect, {5, 5, 5, 20}},     {atCircle, {5, 5, 20, 5}},
      {atBlur, {5, 5, 5, 20}},  {atPixelate, {5, 5, 20, 5}}, {atColor, {5, 5, 5, 20}},
      {atArrow, {7, 9, 7, 9}},  {atRect, {0, 0, 0, 0}},  // a fresh annotation before the first move
  };
  for (const auto& c : cases)
    EXPECT_EQ(drawn(base, c.tool, c.r, s), base) << c.tool;
  // A perfectly straight arrow is a line, not a degenerate rectangle.
  EXPECT_NE(drawn(base, atArrow, {5, 5, 5, 20}, s), base);
  EXPECT_NE(drawn(base, atArrow, {5, 5, 20, 5}, s), base);
}

TEST(RenderShapes, FillIsOpaqueWithExclusiveRightAndBottomEdges)
{
  EditorSettings s = penSettings(4);
  s.fillColor = QColor(36, 36, 41, 90);  // drawn fully opaque whatever its alpha
  const QImage base = noiseImage(12, 12, 8, true);
  const QImage img = drawn(base, atColor, {6, 8, 2, 3}, s);
  for (int y = 0; y < 12; ++y)
    for (int x = 0; x < 12; ++x) {
      const bool inside = x >= 2 && x < 6 && y >= 3 && y < 8;
      EXPECT_EQ(img.pixel(x, y), inside ? qRgba(36, 36, 41, 255) : base.pixel(x, y)) << x << "," << y;
    }
  // Clipped to the image however far the rectangle reaches.
  const QImage all = drawn(base, atColor, {INT_MIN + 1, INT_MIN + 1, INT_MAX, INT_MAX}, s);
  EXPECT_EQ(all, filledImage(12, 12, qRgba(36, 36, 41, 255)));
}

TEST(RenderShapes, FillOverABlurCoversItCompletely)
{
  EditorSettings s = penSettings(4);
  s.blurDepth = BlurDepth::High;
  QImage img = noiseImage(40, 40, 2);
  drawLayer(LayerEx{{5, 5, 35, 35}, atBlur}, img, s);
  drawLayer(LayerEx{{5, 5, 35, 35}, atColor}, img, s);
  for (int y = 5; y < 35; ++y)
    for (int x = 5; x < 35; ++x)
      ASSERT_EQ(img.pixel(x, y), qRgba(10, 20, 30, 255)) << x << "," << y;
}

}  // namespace
}  // namespace inkory
