#include "render/blur.h"

#include "render_fixtures.h"

#include <QCryptographicHash>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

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
struct Px {
  double b = 0, g = 0, r = 0, a = 0;
};  // premultiplied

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
  return convolve(in, radius,
                  [radius](int dx, int dy) { return double(radius + 1 - std::abs(dx)) * (radius + 1 - std::abs(dy)); });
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
      img.setPixel(x, y,
                   p.a <= 0 ? qRgba(0, 0, 0, 0) : qRgba(byte(p.r / p.a), byte(p.g / p.a), byte(p.b / p.a), byte(p.a)));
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
  const struct {
    int radius;
    bool triangle;
  } cases[] = {{1, true}, {4, true}, {9, true}, {10, false}, {13, false}, {25, false}};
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
  EXPECT_EQ(qGreen(got.pixel(0, 0)), 200);  // colour kept
  EXPECT_LT(qAlpha(got.pixel(0, 0)), 160);  // alpha lowered by the transparent corner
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

TEST(RenderBlur, ThinAndSmallRegionsMatchTheDirectFormula)
{
  // Lines are blurred several at a time: regions narrower or shorter than one group of
  // lines, or not a multiple of it, must come out as the formula says.
  const QImage img = noiseImage(30, 24, 29, /*alphaToo=*/true);
  const LayerRect regions[] = {{4, 4, 5, 5},  {4, 2, 5, 22},   {1, 7, 29, 8},
                               {2, 3, 11, 6}, {-3, 5, 14, 18}, {20, -4, 33, 9}};
  for (const LayerRect& r : regions)
    for (const int radius : {3, 12}) {
      const Grid cut = cutOut(img, r);
      const QImage expected =
          putBack(img, r, radius < 10 ? triangleReference(cut, radius) : boxesReference(cut, radius));
      EXPECT_LE(maxDistance(blurred(img, r, radius), expected), 1)
          << r.left << "," << r.top << "," << r.right << "," << r.bottom << " radius " << radius;
    }
}

// Alpha alternates by column (a0, a0 + 1) and every colour by row (c, c + 1). For an odd
// radius the triangle's weights at even and odd distances are equal, so away from the
// edges the alpha average is a0 + 1/2 and each colour average c + 1/2, exactly: colour
// needs only the rows around a pixel to be inside, alpha only the columns.
QImage halvesFixture(int w, int h, int a0)
{
  QImage img(w, h, QImage::Format_ARGB32);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int d = y % 2;
      img.setPixel(x, y, qRgba(40 + d, 73 + d, 128 + d, a0 + x % 2));
    }
  return img;
}

TEST(RenderBlur, ExactHalvesBelowRadiusTenGoToTheEvenNeighbour)
{
  const int w = 22, h = 22;
  for (const int a0 : {77, 100})
    for (const int radius : {1, 3, 5, 9}) {
      const QImage got = blurred(halvesFixture(w, h, a0), {0, 0, w, h}, radius);
      const int alpha = a0 % 2 ? a0 + 1 : a0;  // 77.5 -> 78, 100.5 -> 100
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          const QRgb p = got.pixel(x, y);
          if (y >= radius && y < h - radius) {
            // 40.5 -> 40, 73.5 -> 74, 128.5 -> 128
            ASSERT_EQ(qRed(p), 40) << x << "," << y << " radius " << radius << " a0 " << a0;
            ASSERT_EQ(qGreen(p), 74) << x << "," << y << " radius " << radius << " a0 " << a0;
            ASSERT_EQ(qBlue(p), 128) << x << "," << y << " radius " << radius << " a0 " << a0;
          }
          if (x >= radius && x < w - radius) {
            ASSERT_EQ(qAlpha(p), alpha) << x << "," << y << " radius " << radius;
          }
        }
    }
}

// A direct 2-D evaluation in exact fractions, rounded half to even by Python's round():
// every output channel of the small-radius blur, judged outside this code base. The
// image travels as raw ARGB32 (blue, green, red, alpha bytes).
const char* kExactTriangle = R"(
import sys
from fractions import Fraction
src, dst = sys.argv[1], sys.argv[2]
w, h, l, t, r, b, R = map(int, sys.argv[3:10])
data = open(src, 'rb').read()
out = bytearray(data)
def px(x, y):
    if 0 <= x < w and 0 <= y < h:
        i = 4 * (y * w + x)
        return data[i:i + 4]
    return b'\0\0\0\0'
for y in range(max(t, 0), min(b, h)):
    for x in range(max(l, 0), min(r, w)):
        A = W = 0
        C = [0, 0, 0]
        for sy in range(max(t, y - R), min(b, y + R + 1)):
            for sx in range(max(l, x - R), min(r, x + R + 1)):
                wt = (R + 1 - abs(sx - x)) * (R + 1 - abs(sy - y))
                p = px(sx, sy)
                W += wt
                A += wt * p[3]
                for c in range(3):
                    C[c] += wt * p[3] * p[c]
        i = 4 * (y * w + x)
        if A == 0:
            out[i:i + 4] = bytes(4)
        else:
            out[i:i + 4] = bytes([round(Fraction(C[0], A)), round(Fraction(C[1], A)),
                                  round(Fraction(C[2], A)), round(Fraction(A, W))])
open(dst, 'wb').write(out)
)";

TEST(RenderBlur, BelowRadiusTenEveryChannelIsTheExactAverageRoundedHalfToEven)
{
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const struct {
    QImage image;
    LayerRect region;
    int radius;
  } cases[] = {
      {halvesFixture(22, 18, 77), {0, 0, 22, 18}, 1},
      {halvesFixture(22, 18, 100), {0, 0, 22, 18}, 5},
      {halvesFixture(22, 18, 77), {2, 1, 21, 18}, 9},
      {noiseImage(23, 17, 41, /*alphaToo=*/true), {-3, -2, 20, 19}, 2},
      {noiseImage(23, 17, 43, /*alphaToo=*/true), {1, 1, 23, 16}, 7},
      {noiseImage(23, 17, 47, /*alphaToo=*/true), {4, -5, 30, 12}, 8},
  };
  int n = 0;
  for (const auto& c : cases) {
    const QImage img = c.image.convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(img.bytesPerLine(), img.width() * 4);
    const QString src = dir.filePath(QString("in%1.raw").arg(n)), dst = dir.filePath(QString("out%1.raw").arg(n));
    ++n;
    QFile f(src);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(reinterpret_cast<const char*>(img.constBits()), img.sizeInBytes());
    f.close();
    QProcess py;
    py.start("/usr/bin/python3",
             {"-c", kExactTriangle, src, dst, QString::number(img.width()), QString::number(img.height()),
              QString::number(c.region.left), QString::number(c.region.top), QString::number(c.region.right),
              QString::number(c.region.bottom), QString::number(c.radius)});
    ASSERT_TRUE(py.waitForFinished(60000));
    ASSERT_EQ(py.exitCode(), 0) << py.readAllStandardError().toStdString();
    QFile g(dst);
    ASSERT_TRUE(g.open(QIODevice::ReadOnly));
    const QByteArray expectedBytes = g.readAll();
    ASSERT_EQ(expectedBytes.size(), img.sizeInBytes());
    const QImage expected(reinterpret_cast<const uchar*>(expectedBytes.constData()), img.width(), img.height(),
                          QImage::Format_ARGB32);
    const QImage got = blurred(img, c.region, c.radius);
    for (int y = 0; y < img.height(); ++y)
      for (int x = 0; x < img.width(); ++x)
        ASSERT_EQ(got.pixel(x, y), expected.pixel(x, y))
            << "case " << n - 1 << " at " << x << "," << y << " radius " << c.radius;
  }
}

TEST(RenderBlur, BoxPicturesStayAsTheyWereToTheBit)
{
  // From radius 10 the arithmetic is pinned, not just the result to within one: these are
  // digests of the pictures the blur made before its passes ran several lines at a time.
  // Noise seldom lands near a half, so the stripes carry the weight: at radius 40 the first
  // box is 12.5 pixels each way and weighs odd and even columns alike, so many averages are
  // halves in exact arithmetic and the last bit of every step decides how they round.
  // The last two cases are large enough to be shared out on the pool.
  const struct {
    QImage image;
    LayerRect region;
    int radius;
    const char* digest;
  } cases[] = {
      {noiseImage(97, 61, 5, true), {-7, 5, 90, 70}, 10, "8b67baaa198191b13ff9f7cd71acf141"},
      {noiseImage(97, 61, 5, true), {-7, 5, 90, 70}, 23, "365563539ba872bf617956708416d04b"},
      {noiseImage(97, 61, 5, true), {3, -40, 200, 58}, 64, "4f1c32f3a8d4debebb52cfd3b92fade5"},
      {noiseImage(300, 200, 9, false), {20, 10, 290, 190}, 150, "cadf27fda2c313bd28c7cc0620ec2fb4"},
      {halvesFixture(160, 150, 77), {0, 0, 160, 150}, 40, "f2b2a1e170474381d513b6009a129725"},
      {halvesFixture(160, 150, 100), {0, 0, 160, 150}, 40, "ce5ec426a60182782a46ddf74ccf04ec"},
  };
  for (const auto& c : cases) {
    const QImage got = blurred(c.image, c.region, c.radius);
    const QByteArray digest =
        QCryptographicHash::hash(QByteArrayView(reinterpret_cast<const char*>(got.constBits()), got.sizeInBytes()),
                                 QCryptographicHash::Sha256)
            .toHex()
            .left(32);
    EXPECT_EQ(digest.toStdString(), c.digest) << "radius " << c.radius;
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
