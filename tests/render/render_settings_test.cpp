/*
 * Checks the EditorSettings arithmetic that scales annotations to an image: the size factor taken
 * from the image width, the blur radius and pixelation block taken from depth and factor, and
 * stroke widths, which do not scale.
 */
#include "render/editor_settings.h"

#include <gtest/gtest.h>

namespace inkory {
namespace {

// Width over 300 with exact halves going to the even neighbour: 150 gives 0.5 and so 0, 450 gives
// 1.5 and so 2, 750 gives 2.5 and so 2, 3840 gives 12.8 and so 13.
TEST(RenderSettings, SizeFactorIsWidthOver300HalfToEven)
{
  const struct {
    int width, factor;
  } cases[] = {
      {1, 0}, {149, 0}, {150, 0}, {151, 1}, {300, 1}, {449, 1}, {450, 2}, {750, 2}, {1050, 4}, {3840, 13}, {0, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(EditorSettings::sizeFactorForWidth(c.width), c.factor) << c.width;
}

TEST(RenderSettings, RadiusAndBlockFollowDepthAndSizeFactor)
{
  const struct {
    BlurDepth depth;
    // The rows follow a radius of 8, 20 or 50 times the factor, never below 1, and a block of 10
    // times the factor: High at 13 gives 650 and 130.
    int sizeFactor, radius, block;
  } cases[] = {
      {BlurDepth::Low, 1, 8, 10},      {BlurDepth::Medium, 1, 20, 10},
      {BlurDepth::High, 1, 50, 10},    {BlurDepth::Medium, 2, 40, 20},  // a 750-pixel-wide image
      {BlurDepth::High, 13, 650, 130},                                  // a 4K screenshot
      {BlurDepth::High, 0, 1, 0},  // at most 150 pixels wide: radius never below 1, block 0
      {BlurDepth::Low, 0, 1, 0},
  };
  EditorSettings s;  // the 96-ppi set-up values
  for (const auto& c : cases) {
    s.blurDepth = c.depth;
    s.sizeFactor = c.sizeFactor;
    EXPECT_EQ(s.blurRadius(), c.radius) << static_cast<int>(c.depth) << " x" << c.sizeFactor;
    EXPECT_EQ(s.pixelBlock(), c.block) << c.sizeFactor;
  }
}

TEST(RenderSettings, StrokeWidthIgnoresTheSizeFactor)
{
  EditorSettings s;
  s.sizeFactor = 5;
  const struct {
    StrokeSize size;
    int width;
  } cases[] = {{StrokeSize::Small, 4}, {StrokeSize::Medium, 8}, {StrokeSize::Large, 12}};
  for (const auto& c : cases) {
    s.strokeSize = c.size;
    EXPECT_EQ(s.strokeWidth(), c.width);
  }
}

}  // namespace
}  // namespace inkory
