// What a drag step may restore and redraw: the reach of each annotation must hold every
// pixel that drawing it changes, or a damage-only rebuild leaves traces behind.

#include "render/renderer.h"

#include "render_fixtures.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

namespace inkory {
namespace {

using testing::filledImage;
using testing::noiseImage;

EditorSettings penSettings(int width)
{
  EditorSettings s;
  s.strokeSmall = s.strokeMedium = s.strokeLarge = width;
  s.drawColor = QColor(200, 0, 0);
  s.fillColor = QColor(10, 20, 30);
  s.sizeFactor = 1;
  s.blurMedium = 6;  // the triangle form; pixelation in blocks of 10
  return s;
}

// The box of the pixels that differ between the two images; empty when none do.
QRect changedBox(const QImage& before, const QImage& after)
{
  QRect box;
  for (int y = 0; y < before.height(); ++y)
    for (int x = 0; x < before.width(); ++x)
      if (before.pixel(x, y) != after.pixel(x, y))
        box = box.united(QRect(x, y, 1, 1));
  return box;
}

std::string describe(const QRect& r)
{
  return r.isEmpty() ? std::string("empty")
                     : std::to_string(r.left()) + "," + std::to_string(r.top()) + " .. " + std::to_string(r.right()) +
                           "," + std::to_string(r.bottom());
}

struct ReachCase {
  const char* label;
  ActiveTool tool;
  LayerRect rect;
  int pen;
};

const ReachCase kCases[] = {
    {"rectangle, even pen", atRect, {20, 15, 60, 45}, 8},
    {"rectangle dragged backwards, odd pen", atRect, {61, 44, 19, 14}, 7},
    {"rectangle thinner than its pen", atRect, {40, 30, 42, 50}, 12},
    {"ellipse", atCircle, {10, 12, 70, 40}, 8},
    {"ellipse, odd pen", atCircle, {33, 21, 47, 58}, 5},
    {"horizontal arrow", atArrow, {12, 30, 70, 30}, 8},
    {"vertical arrow", atArrow, {40, 60, 40, 8}, 8},
    {"diagonal arrow", atArrow, {70, 55, 15, 10}, 6},
    // The head's arms run twice the pen back from the tip: on an arrow shorter than that
    // they reach behind its start, beyond the two-point box plus 2.5 pens.
    {"diagonal arrow shorter than its head", atArrow, {40, 30, 43, 33}, 8},
    {"one-pixel arrow", atArrow, {40, 30, 41, 30}, 9},
    {"rectangle over the image's edge", atRect, {-10, -5, 30, 20}, 8},
    {"arrow off the image's corner", atArrow, {70, 50, 95, 75}, 8},
    {"blur", atBlur, {15, 10, 55, 50}, 8},
    {"pixelation dragged backwards", atPixelate, {66, 48, 21, 7}, 8},
    {"fill over the edge", atColor, {60, 40, 100, 90}, 8},
};

TEST(RenderReach, HoldsEveryPixelTheAnnotationChanges)
{
  const QRect bounds(0, 0, 80, 64);
  for (const ReachCase& c : kCases) {
    SCOPED_TRACE(c.label);
    const EditorSettings s = penSettings(c.pen);
    const LayerEx layer{c.rect, c.tool};
    const QRect reach = layerReach(layer, s, bounds);
    EXPECT_TRUE(bounds.contains(reach) || reach.isEmpty()) << describe(reach);
    // On noise with alpha every tool changes pixels; a transparent target shows every
    // pixel a shape covers even in part.
    for (const QImage& before : {noiseImage(80, 64, 17, true), filledImage(80, 64, 0)}) {
      QImage after = before;
      drawLayer(layer, after, s);
      const QRect changed = changedBox(before, after);
      if (changed.isEmpty())
        continue;
      EXPECT_TRUE(reach.contains(changed)) << "changed " << describe(changed) << ", reach " << describe(reach);
    }
  }
}

TEST(RenderReach, StaysWithinAPixelOrTwoOfWhatIsDrawn)
{
  // A damage-only rebuild gains nothing from a reach much larger than the drawing.
  const QRect bounds(0, 0, 80, 64);
  for (const ReachCase& c : kCases) {
    SCOPED_TRACE(c.label);
    const EditorSettings s = penSettings(c.pen);
    const LayerEx layer{c.rect, c.tool};
    QImage after = noiseImage(80, 64, 17, true);
    const QImage before = after;
    drawLayer(layer, after, s);
    const QRect changed = changedBox(before, after);
    const QRect reach = layerReach(layer, s, bounds);
    const int slack = isRegionTool(c.tool) ? 0 : 2;
    EXPECT_TRUE(changed.adjusted(-slack, -slack, slack, slack).intersected(bounds).contains(reach))
        << "changed " << describe(changed) << ", reach " << describe(reach);
  }
}

TEST(RenderReach, ShortArrowHeadReachesBeyondTheTwoPointBoxPlusTwoAndAHalfPens)
{
  const EditorSettings s = penSettings(8);
  const LayerEx arrow{{40, 30, 43, 33}, atArrow};
  QImage img = filledImage(90, 70, 0);
  drawLayer(arrow, img, s);
  // Two-point box 40..43 widened by 2.5 pens and a pixel: 19..64. The arms reach back to
  // about 43.5 − 2√2·8 − 4 ≈ 16.9.
  int leftmost = img.width();
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x)
      if (qAlpha(img.pixel(x, y)) != 0)
        leftmost = std::min(leftmost, x);
  EXPECT_LT(leftmost, 19);
  EXPECT_LE(layerReach(arrow, s, img.rect()).left(), leftmost);
}

TEST(RenderReach, NothingDrawnReachesNothing)
{
  const QRect bounds(0, 0, 80, 64);
  const struct {
    const char* label;
    LayerEx layer;
    int pen;
  } cases[] = {
      {"no tool", {{1, 1, 30, 30}, atNone}, 8},
      {"flat rectangle", {{10, 10, 40, 10}, atRect}, 8},
      {"thin fill", {{10, 10, 10, 40}, atColor}, 8},
      {"arrow with coinciding ends", {{20, 20, 20, 20}, atArrow}, 8},
      {"pen of zero", {{10, 10, 40, 40}, atCircle}, 0},
      {"region beside the image", {{100, 10, 140, 40}, atBlur}, 8},
      {"shape far beyond the image", {{INT_MIN, INT_MIN, INT_MIN + 50, INT_MIN + 50}, atRect}, 8},
  };
  for (const auto& c : cases)
    EXPECT_TRUE(layerReach(c.layer, penSettings(c.pen), bounds).isEmpty()) << c.label;
}

TEST(RenderReach, ExtremeCoordinatesClipWithoutOverflow)
{
  const QRect bounds(0, 0, 80, 64);
  const EditorSettings s = penSettings(8);
  EXPECT_EQ(layerReach({{INT_MIN, INT_MIN, INT_MAX, INT_MAX}, atColor}, s, bounds), bounds);
  // 2 pens out, half a pen and a pixel more: 20 − 21 .. 20 + 21.
  EXPECT_EQ(layerReach({{INT_MIN, 20, INT_MAX, 20}, atArrow}, s, bounds), QRect(0, 0, 80, 42));
  EXPECT_EQ(layerReach({{INT_MAX - 5, 10, INT_MAX, 30}, atRect}, s, bounds), QRect());
}

TEST(RenderReach, SelectionFrameStaysInItsReach)
{
  for (const int width : {1, 2, 3}) {
    QImage view = filledImage(60, 50, 0);
    drawSelectionFrame(view, {50, 40}, {8, 5}, QColor(183, 73, 201), width);
    const QRect reach = selectionFrameReach({50, 40}, {8, 5}, width, view.rect());
    EXPECT_TRUE(reach.contains(changedBox(filledImage(60, 50, 0), view))) << width;
  }
  EXPECT_TRUE(selectionFrameReach({5, 5}, {20, 20}, 0, QRect(0, 0, 60, 50)).isEmpty());
}

TEST(RenderReach, StretchedRectHoldsEveryViewPixelTakenFromTheSourceRect)
{
  const struct {
    QSize source;
    QRect target;
  } fits[] = {{{300, 200}, {0, 6, 160, 107}}, {{37, 23}, {3, 0, 20, 12}}, {{60, 40}, {30, 20, 60, 40}}};
  const QRect sourceRects[] = {{0, 0, 1, 1}, {17, 5, 9, 3}, {29, 19, 8, 4}, {0, 0, 37, 23}, {36, 22, 1, 1}};
  for (const auto& f : fits)
    for (QRect src : sourceRects) {
      src = src.intersected(QRect(QPoint(0, 0), f.source));
      const QRect got = stretchedRect(src, f.source, f.target);
      // Each view pixel of the target takes the source pixel under its centre.
      for (int y = f.target.top(); y <= f.target.bottom(); ++y)
        for (int x = f.target.left(); x <= f.target.right(); ++x) {
          const int sx = int((2LL * (x - f.target.left()) + 1) * f.source.width() / (2LL * f.target.width()));
          const int sy = int((2LL * (y - f.target.top()) + 1) * f.source.height() / (2LL * f.target.height()));
          if (src.contains(sx, sy)) {
            ASSERT_TRUE(got.contains(x, y)) << x << "," << y << " from " << describe(src);
          }
        }
      EXPECT_TRUE(f.target.contains(got)) << describe(got);
    }
}

}  // namespace
}  // namespace inkory
