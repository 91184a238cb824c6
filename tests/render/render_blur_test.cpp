#include "render/blur.h"

#include "render_fixtures.h"

#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cmath>
#include <vector>

namespace inkory {
namespace {

using testing::channelDistance;
using testing::filledImage;
using testing::noiseImage;

// Straightforward 2-D evaluation of the blur, kept apart from the separable code under
// test: the region is cut out (transparent beyond the image), every output pixel is a
// weighted average over the cut-out only, colour weighted by alpha.
struct Px { double b = 0, g = 0, r = 0, a = 0; };  // premultiplied

using Grid = std::vector<std::vector<Px>>;

Grid cutOut(const QImage& img, const LayerRect& r)
{
  Grid g(static_cast<std::size_t>(r.bottom - r.top), std::vector<Px>(static_cast<std::size_t>(r.right - r.left)));
  for (int y = r.top; y < r.bottom; ++y)
    for (int x = r.left; x < r.right; ++x)
      if (img.rect().contains(x, y)) {
        const QRgb p = img.pixel(x, y);
        const double a = qAlpha(p);
        g[y - r.top][x - r.left] = {qBlue(p) * a, qGreen(p) * a, qRed(p) * a, a};
      }
  return g;
}

template <typename Weight>
Grid convolve(const Grid& in, int reach, Weight weight)
{
  const int h = static_cast<int>(in.size()), w = static_cast<int>(in[0].size());
  Grid out = in;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      Px acc;
      double total = 0;
      for (int dy = -reach; dy <= reach; ++dy)
        for (int dx = -reach; dx <= reach; ++dx) {
          const int sx = x + dx, sy = y + dy;
          if (sx < 0 || sy < 0 || sx >= w || sy >= h)
            continue;
          const double wt = weight(dx, dy);
          if (wt == 0)
            continue;
          const Px& p = in[sy][sx];
          acc.b += wt * p.b, acc.g += wt * p.g, acc.r += wt * p.r, acc.a += wt * p.a;
          total += wt;
        }
      out[y][x] = {acc.b / total, acc.g / total, acc.r / total, acc.a / total};
    }
  return out;
}

Grid triangleReference(const Grid& in, int radius)
{
  return convolve(in, radius, [radius](int dx, int dy) {
    return double(radius + 1 - std::abs(dx)) * (radius + 1 - std::abs(dy));
  });
}

Grid boxesReference(Grid g, int radius)
{
  for (const double divisor : {3.2, 2.9, 3.2, 2.3}) {
    const double r = radius / divisor;
    const int whole = static_cast<int>(std::floor(r));
    const auto w1 = [&](int d) { return std::abs(d) <= whole ? 1.0 : std::abs(d) == whole + 1 ? r - whole : 0.0; };
    g = convolve(g, whole + 1, [&](int dx, int dy) { return w1(dx) * w1(dy); });
  }
  return g;
}

QImage putBack(QImage img, const LayerRect& r, const Grid& g)
{
  for (int y = r.top; y < r.bottom; ++y)
    for (int x = r.left; x < r.right; ++x) {
      if (!img.rect().contains(x, y))
        continue;
      const Px& p = g[y - r.top][x - r.left];
      const auto byte = [](double v) { return static_cast<int>(std::clamp(std::nearbyint(v), 0.0, 255.0)); };
      img.setPixel(x, y, p.a <= 0 ? qRgba(0, 0, 0, 0)
                                  : qRgba(byte(p.r / p.a), byte(p.g / p.a), byte(p.b / p.a), byte(p.a)));
    }
  return img;
}

int maxDistance(const QImage& a, const QImage& b)
{
  int worst = 0;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x)
      worst = std::max(worst, channelDistance(a.pixel(x, y), b.pixel(x, y)));
  return worst;
}

QImage blurred(QImage img, const LayerRect& r, int radius)
{
  blurRegion(img, r, radius);
  return img;
}

TEST(RenderBlur, MatchesTheDirectFormulaOnEachSideOfTheSwitchAtRadius10)
{
  const QImage img = noiseImage(41, 33, 7, /*alphaToo=*/true);
  const LayerRect region{3, 2, 38, 31};
  const struct { int radius; bool triangle; } cases[] = {
      {1, true}, {4, true}, {9, true}, {10, false}, {13, false}, {25, false}};
  for (const auto& c : cases) {
    const Grid cut = cutOut(img, region);
    const QImage tri = putBack(img, region, triangleReference(cut, c.radius));
    const QImage box = putBack(img, region, boxesReference(cut, c.radius));
    const QImage got = blurred(img, region, c.radius);
    // Near the switch the two forms give clearly different pictures, so matching one
    // pins which form ran.
    if (c.radius == 9 || c.radius == 10) {
      ASSERT_GT(maxDistance(tri, box), 3) << c.radius;
    }
    EXPECT_LE(maxDistance(got, c.triangle ? tri : box), 1) << "radius " << c.radius;
  }
}

TEST(RenderBlur, OnlyTheRegionsOwnPixelsTakePart)
{
  // A black square inside white: nothing white may bleed in, nothing outside changes.
  QImage img = filledImage(30, 30, qRgb(255, 255, 255));
  const LayerRect region{8, 9, 20, 22};
  for (int y = region.top; y < region.bottom; ++y)
    for (int x = region.left; x < region.right; ++x)
      img.setPixel(x, y, qRgb(0, 0, 0));
  for (const int radius : {3, 30}) {
    const QImage got = blurred(img, region, radius);
    EXPECT_EQ(got, img) << radius;
  }
}

TEST(RenderBlur, ColourIsWeightedByAlphaAndAlphaAveragedPlainly)
{
  // Opaque blue beside fully transparent red: the red must not tint anything.
  QImage img(12, 12, QImage::Format_ARGB32);
  for (int y = 0; y < 12; ++y)
    for (int x = 0; x < 12; ++x)
      img.setPixel(x, y, (x + y) % 2 ? qRgba(255, 0, 0, 0) : qRgba(0, 0, 255, 255));
  for (const int radius : {2, 12}) {
    const QImage got = blurred(img, {0, 0, 12, 12}, radius);
    for (int y = 0; y < 12; ++y)
      for (int x = 0; x < 12; ++x) {
        const QRgb p = got.pixel(x, y);
        EXPECT_EQ(qRed(p), 0) << x << "," << y;
        EXPECT_EQ(qBlue(p), 255) << x << "," << y;
        EXPECT_NEAR(qAlpha(p), 128, 20) << x << "," << y;
      }
  }
}

TEST(RenderBlur, PartOutsideTheImageBlursInAsTransparency)
{
  const QImage img = filledImage(16, 16, qRgb(0, 200, 0));
  const QImage got = blurred(img, {-6, -6, 6, 6}, 4);
  EXPECT_EQ(qGreen(got.pixel(0, 0)), 200);   // colour kept
  EXPECT_LT(qAlpha(got.pixel(0, 0)), 160);   // alpha lowered by the transparent corner
  EXPECT_GT(qAlpha(got.pixel(5, 5)), qAlpha(got.pixel(0, 0)));
  EXPECT_EQ(got.pixel(6, 6), img.pixel(6, 6));  // right and bottom are exclusive
}

TEST(RenderBlur, RegionFarBeyondTheImageGivesTheSameAsItsWholeCutOut)
{
  // The far region would need a cut-out of 2^32 × 2^32 pixels; a region that reaches just
  // past the filter's reach (30 pixels at radius 20) is computed here whole.
  const QImage img = noiseImage(40, 30, 11, true);
  const int radius = 20;
  const LayerRect nearRegion{-40, -40, 25, 70};
  const QImage reference = putBack(img, nearRegion, boxesReference(cutOut(img, nearRegion), radius));
  const QImage got = blurred(img, {INT_MIN + 1, INT_MIN + 1, 25, INT_MAX}, radius);
  EXPECT_LE(maxDistance(got, reference), 1);

  const LayerRect nearLow{-12, -12, 25, 42};  // reach at radius 6 is 6
  EXPECT_LE(maxDistance(blurred(img, {INT_MIN + 1, INT_MIN + 1, 25, INT_MAX}, 6),
                        putBack(img, nearLow, triangleReference(cutOut(img, nearLow), 6))),
            1);
}

TEST(RenderBlur, LargeRegionsSplitOverThreadsMatchTheDirectFormula)
{
  // Big enough for the work to be shared out; the region also hangs over the left and
  // bottom edges so the split lines carry the transparent margin with them.
  const struct {
    QSize image;
    LayerRect region;
    int radius;
    bool triangle;
  } cases[] = {
      {{420, 360}, {-15, 10, 410, 365}, 3, true},
      {{220, 180}, {-15, 10, 210, 185}, 12, false},
  };
  for (const auto& c : cases) {
    const QImage img = noiseImage(c.image.width(), c.image.height(), 17, /*alphaToo=*/true);
    const Grid cut = cutOut(img, c.region);
    const QImage expected =
        putBack(img, c.region, c.triangle ? triangleReference(cut, c.radius) : boxesReference(cut, c.radius));
    EXPECT_LE(maxDistance(blurred(img, c.region, c.radius), expected), 1) << "radius " << c.radius;
  }
}

TEST(RenderBlur, RegionMissingTheImageChangesNothing)
{
  const QImage img = noiseImage(10, 10, 3);
  EXPECT_EQ(blurred(img, {10, 0, 20, 10}, 5), img);
  EXPECT_EQ(blurred(img, {-20, -20, 0, 5}, 50), img);
}

}  // namespace
}  // namespace inkory
