#include "render/pixelate.h"

#include "render_fixtures.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <climits>

namespace inkory {
namespace {

using testing::channelDistance;
using testing::filledImage;
using testing::noiseImage;

QImage pixelated(QImage img, const LayerRect& r, int block)
{
  pixelateRegion(img, r, block);
  return img;
}

TEST(RenderPixelate, CellsAverageTheirSpanAndBlocksSplitTheOverhang)
{
  // 25 pixels, block 10: three cells averaging source columns 0-7, 8-16 and 17-24 (the
  // shrink step is 25/3), shown as blocks starting at -2 (the 5-pixel overhang split,
  // truncated toward zero), so the seams fall after columns 7 and 17.
  QImage ramp(25, 1, QImage::Format_ARGB32);
  for (int x = 0; x < 25; ++x)
    ramp.setPixel(x, 0, qRgb(x * 10, x * 10, x * 10));
  const QImage got = pixelated(ramp, {0, 0, 25, 1}, 10);
  for (int x = 0; x < 25; ++x) {
    const int expected = x < 8 ? 35 : x < 18 ? 120 : 205;
    EXPECT_EQ(qRed(got.pixel(x, 0)), expected) << "column " << x;
  }
}

TEST(RenderPixelate, BlockBelowTwoOrAnEmptyRegionChangesNothing)
{
  const QImage img = noiseImage(20, 20, 5, true);
  EXPECT_EQ(pixelated(img, {2, 2, 18, 18}, 0), img);  // size factor 0
  EXPECT_EQ(pixelated(img, {2, 2, 18, 18}, -3), img);
  const QImage opaque = noiseImage(20, 20, 6);
  EXPECT_EQ(pixelated(opaque, {2, 2, 18, 18}, 1), opaque);  // one pixel per cell
  EXPECT_EQ(pixelated(img, {5, 2, 5, 18}, 4), img);
}

TEST(RenderPixelate, PartOutsideTheImageCountsAsTransparent)
{
  // Half of the single 10×10 cell lies left of the image: colour kept, alpha halved
  // (127.5 goes to the even 128).
  const QImage img = filledImage(10, 10, qRgb(200, 10, 10));
  const QImage got = pixelated(img, {-5, 0, 5, 10}, 10);
  for (int x = 0; x < 5; ++x)
    EXPECT_EQ(got.pixel(x, 9), qRgba(200, 10, 10, 128)) << x;
  EXPECT_EQ(got.pixel(5, 0), img.pixel(5, 0));
}

TEST(RenderPixelate, RegionSpanningTheWholeCoordinateRangeAveragesOnlyWhatItCovers)
{
  // 2^31 columns wide, an exact multiple of the block: cells line up with the image's
  // columns 0-9, 10-19, 20-29, and nothing of that width may be allocated.
  QImage img(30, 10, QImage::Format_ARGB32);
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 30; ++x)
      img.setPixel(x, y, qRgb(x, 100 + y, 50));
  const QImage got = pixelated(img, {-2147483640, 0, 30, 10}, 10);
  for (int x = 0; x < 30; ++x) {
    const int cell = x / 10;
    EXPECT_EQ(got.pixel(x, 3), qRgb(cell * 10 + 4, 104, 50)) << x;  // 4.5 and 104.5 to even
  }
}

// Pillow shrinks with a box filter and enlarges with nearest neighbour; the crop, shrink,
// enlarge and paste at the split offset happen there, independently of the code above.
const char* kPillowPixelate = R"(
import sys
from PIL import Image
src, dst, l, t, r, b, blk = sys.argv[1], sys.argv[2], *map(int, sys.argv[3:8])
im = Image.open(src).convert('RGBA')
w, h = r - l, b - t
cut = im.crop((l, t, r, b))
nx, ny = -(-w // blk), -(-h // blk)
small = cut.resize((nx, ny), Image.BOX)
big = small.resize((nx * blk, ny * blk), Image.NEAREST)
ox = 0 if w % blk == 0 else int(((w % blk) - blk) / 2)
oy = 0 if h % blk == 0 else int(((h % blk) - blk) / 2)
out = Image.new('RGBA', (w, h))
out.paste(big, (ox, oy))
im.paste(out, (l, t))
im.save(dst)
)";

TEST(RenderPixelate, AgreesWithPillowsBoxShrink)
{
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QImage img = noiseImage(64, 48, 21);
  const QString src = dir.filePath("src.png");
  ASSERT_TRUE(img.save(src));
  const struct {
    LayerRect r;
    int block;
  } cases[] = {
      {{3, 4, 28, 31}, 10},                         // uneven shrink steps, split overhang both ways
      {{0, 0, 64, 48}, 7},  {{5, 5, 45, 25}, 4},    // exact multiple: no offset
      {{1, 2, 62, 47}, 13}, {{10, 10, 13, 40}, 5},  // narrower than a block
  };
  int n = 0;
  for (const auto& c : cases) {
    const QString dst = dir.filePath(QString("pil%1.png").arg(n++));
    QProcess py;
    py.start("/usr/bin/python3", {"-c", kPillowPixelate, src, dst, QString::number(c.r.left), QString::number(c.r.top),
                                  QString::number(c.r.right), QString::number(c.r.bottom), QString::number(c.block)});
    ASSERT_TRUE(py.waitForFinished(30000));
    ASSERT_EQ(py.exitCode(), 0) << py.readAllStandardError().toStdString();
    const QImage expected = QImage(dst).convertToFormat(QImage::Format_ARGB32);
    const QImage got = pixelated(img, c.r, c.block);
    int worst = 0;
    for (int y = 0; y < img.height(); ++y)
      for (int x = 0; x < img.width(); ++x)
        worst = std::max(worst, channelDistance(got.pixel(x, y), expected.pixel(x, y)));
    // Pillow rounds in fixed point between its two passes.
    EXPECT_LE(worst, 1) << "block " << c.block << " case " << n;
  }
}

// The box shrink straight from its definition, in Python's unbounded integers and exact
// fractions: cell i of W pixels shrunk to n takes the pixels whose centres fall in
// (i·W/n, (i+1)·W/n], and the enlarged blocks start at the split overhang. Only what
// lands on the image is evaluated, so regions billions of pixels wide cost nothing.
const char* kExactPixelate = R"(
import sys
from fractions import Fraction
from math import floor
src, dst = sys.argv[1], sys.argv[2]
w, h, l, t, r, b, B = map(int, sys.argv[3:10])
data = open(src, 'rb').read()
out = bytearray(data)
def axis(length):
    n = -(-length // B)
    off = 0 if length % B == 0 else -((B - length % B) // 2)
    def span(u):
        i = min(n - 1, (u - off) // B)
        lo = floor(Fraction(i * length, n) - Fraction(1, 2)) + 1
        hi = floor(Fraction((i + 1) * length, n) - Fraction(1, 2))
        return lo, hi
    return span
xs, ys = axis(r - l), axis(b - t)
for y in range(max(t, 0), min(b, h)):
    ylo, yhi = ys(y - t)
    for x in range(max(l, 0), min(r, w)):
        xlo, xhi = xs(x - l)
        count = (xhi - xlo + 1) * (yhi - ylo + 1)
        A = 0
        C = [0, 0, 0]
        for sy in range(max(ylo + t, 0), min(yhi + t + 1, h)):
            for sx in range(max(xlo + l, 0), min(xhi + l + 1, w)):
                i = 4 * (sy * w + sx)
                p = data[i:i + 4]
                A += p[3]
                for c in range(3):
                    C[c] += p[3] * p[c]
        i = 4 * (y * w + x)
        if A == 0:
            out[i:i + 4] = bytes(4)
        else:
            out[i:i + 4] = bytes([round(Fraction(C[0], A)), round(Fraction(C[1], A)),
                                  round(Fraction(C[2], A)), round(Fraction(A, count))])
open(dst, 'wb').write(out)
)";

TEST(RenderPixelate, RegionsBillionsOfPixelsWideShrinkExactlyAsTheBoxFilterSays)
{
  // Where the image lies deep inside such a region, 2·i·W for its cells reaches 2⁶³ and
  // beyond; uneven shrink steps (W not a multiple of the cell count) make every rounding
  // count.
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QImage img = noiseImage(30, 20, 53, /*alphaToo=*/true);
  ASSERT_EQ(img.bytesPerLine(), img.width() * 4);
  const QString src = dir.filePath("in.raw");
  QFile f(src);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(reinterpret_cast<const char*>(img.constBits()), img.sizeInBytes());
  f.close();
  const struct {
    LayerRect r;
    int block;
  } cases[] = {
      {{INT_MIN + 1, INT_MIN + 1, INT_MAX, INT_MAX}, 1},
      {{INT_MIN + 2, 0, INT_MAX, 20}, 2},
      {{INT_MIN + 1, INT_MIN + 1, INT_MAX, INT_MAX}, 3},
      {{-5, INT_MIN + 7, 25, INT_MAX - 3}, 65537},
      {{INT_MIN + 1, 3, 17, 15}, 1000003},
      {{-2, -1000000007, 2147483000, 19}, 7},
  };
  int n = 0;
  for (const auto& c : cases) {
    const QString dst = dir.filePath(QString("out%1.raw").arg(n++));
    QProcess py;
    py.start("/usr/bin/python3", {"-c", kExactPixelate, src, dst, QString::number(img.width()),
                                  QString::number(img.height()), QString::number(c.r.left), QString::number(c.r.top),
                                  QString::number(c.r.right), QString::number(c.r.bottom), QString::number(c.block)});
    ASSERT_TRUE(py.waitForFinished(30000));
    ASSERT_EQ(py.exitCode(), 0) << py.readAllStandardError().toStdString();
    QFile g(dst);
    ASSERT_TRUE(g.open(QIODevice::ReadOnly));
    const QByteArray bytes = g.readAll();
    ASSERT_EQ(bytes.size(), img.sizeInBytes());
    const QImage expected(reinterpret_cast<const uchar*>(bytes.constData()), img.width(), img.height(),
                          QImage::Format_ARGB32);
    const QImage got = pixelated(img, c.r, c.block);
    for (int y = 0; y < img.height(); ++y)
      for (int x = 0; x < img.width(); ++x)
        ASSERT_EQ(got.pixel(x, y), expected.pixel(x, y)) << "case " << n - 1 << " at " << x << "," << y;
  }
}

}  // namespace
}  // namespace inkory
