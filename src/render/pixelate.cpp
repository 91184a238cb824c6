#include "render/pixelate.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace inkory {

namespace {

using i64 = std::int64_t;

// Floor division for a positive divisor.
i64 floorDiv(i64 a, i64 b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

// One axis of the pixelation: the region's length, its block and the cells it shrinks to.
struct Axis {
  i64 length = 0;  // W or H
  i64 block = 1;
  i64 cells = 0;   // ceil(W / B)
  i64 offset = 0;  // where the enlarged blocks start, 0 or negative

  Axis(i64 len, i64 b) : length(len), block(b), cells((len + b - 1) / b)
  {
    // The overhang of the last block is split between both sides, truncating toward zero.
    offset = len % b == 0 ? 0 : ((len % b) - b) / 2;
  }
  // First source pixel of a cell: a box reduction of W pixels to `cells` takes the pixels
  // whose centres fall in (i·W/cells, (i+1)·W/cells].
  i64 sourceStart(i64 cell) const
  {
    // 128-bit: a region spanning the whole int32 range at block 1 overflows 64 bits here.
    return static_cast<i64>((__int128(2) * cell * length + cells) / (__int128(2) * cells));
  }
  // The cell whose enlarged block covers output pixel u.
  i64 cellAt(i64 u) const { return std::min(cells - 1, floorDiv(u - offset, block)); }
};

int toByte(double v) { return static_cast<int>(std::clamp(std::nearbyint(v), 0.0, 255.0)); }

}  // namespace

void pixelateRegion(QImage& image, const LayerRect& region, int block)
{
  if (image.isNull() || block < 1)
    return;
  if (image.format() != QImage::Format_ARGB32)
    image = image.convertToFormat(QImage::Format_ARGB32);
  const LayerRect r = region.normalized();
  const i64 iw = image.width(), ih = image.height();
  const i64 w = i64(r.right) - r.left, h = i64(r.bottom) - r.top;
  if (w <= 0 || h <= 0)
    return;
  // Region-relative range written back: the part of the region inside the image.
  const i64 u0 = std::max<i64>(0, -i64(r.left)), u1 = std::min<i64>(w, iw - r.left);
  const i64 v0 = std::max<i64>(0, -i64(r.top)), v1 = std::min<i64>(h, ih - r.top);
  if (u0 >= u1 || v0 >= v1)
    return;

  const Axis ax(w, block), ay(h, block);
  // Only the cells that land on the image are averaged, so a region reaching far beyond
  // the image costs no more than its part inside it.
  const i64 ci0 = ax.cellAt(u0), ci1 = ax.cellAt(u1 - 1);
  const i64 cj0 = ay.cellAt(v0), cj1 = ay.cellAt(v1 - 1);
  const i64 ni = ci1 - ci0 + 1, nj = cj1 - cj0 + 1;

  struct Sum { i64 b = 0, g = 0, r = 0, a = 0; };
  // Every cell is averaged before any pixel is written: blocks and source spans do not
  // line up, so writing early would feed results into later averages.
  std::vector<QRgb> cellColor(static_cast<std::size_t>(ni * nj));
  std::vector<Sum> sums(static_cast<std::size_t>(ni));  // one row of cells at a time
  for (i64 j = cj0; j <= cj1; ++j) {
    std::fill(sums.begin(), sums.end(), Sum{});
    const i64 sy0 = ay.sourceStart(j), sy1 = ay.sourceStart(j + 1);
    for (i64 sv = std::max(sy0, -i64(r.top)); sv < std::min(sy1, ih - r.top); ++sv) {
      const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(static_cast<int>(r.top + sv)));
      for (i64 i = ci0; i <= ci1; ++i) {
        Sum& s = sums[static_cast<std::size_t>(i - ci0)];
        const i64 sx0 = ax.sourceStart(i), sx1 = ax.sourceStart(i + 1);
        for (i64 su = std::max(sx0, -i64(r.left)); su < std::min(sx1, iw - r.left); ++su) {
          const QRgb p = line[r.left + su];
          const i64 a = qAlpha(p);
          s.b += qBlue(p) * a, s.g += qGreen(p) * a, s.r += qRed(p) * a, s.a += a;
        }
      }
    }
    for (i64 i = ci0; i <= ci1; ++i) {
      const std::size_t k = static_cast<std::size_t>((j - cj0) * ni + (i - ci0));
      const Sum& s = sums[static_cast<std::size_t>(i - ci0)];
      // Pixels of the cell outside the image are transparent: they count in the alpha
      // average and weigh nothing in the colour.
      const double count = double(ax.sourceStart(i + 1) - ax.sourceStart(i)) * double(sy1 - sy0);
      if (s.a == 0) {
        cellColor[k] = qRgba(0, 0, 0, 0);
        continue;
      }
      const double a = double(s.a);
      cellColor[k] = qRgba(toByte(s.r / a), toByte(s.g / a), toByte(s.b / a), toByte(a / count));
    }
  }

  std::vector<i64> cellOfColumn(static_cast<std::size_t>(u1 - u0));
  for (i64 u = u0; u < u1; ++u)
    cellOfColumn[static_cast<std::size_t>(u - u0)] = ax.cellAt(u) - ci0;
  for (i64 v = v0; v < v1; ++v) {
    const QRgb* colors = &cellColor[static_cast<std::size_t>((ay.cellAt(v) - cj0) * ni)];
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(static_cast<int>(r.top + v)));
    for (i64 u = u0; u < u1; ++u)
      line[r.left + u] = colors[cellOfColumn[static_cast<std::size_t>(u - u0)]];
  }
}

}  // namespace inkory
