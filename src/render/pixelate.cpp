#include "render/pixelate.h"

#include "render/render_pool.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace inkory {

namespace {

using i64 = std::int64_t;
using u64 = std::uint64_t;

// Floor division for a positive divisor.
i64 floorDiv(i64 a, i64 b)
{
  return a >= 0 ? a / b : -((-a + b - 1) / b);
}

// One axis of the pixelation: the region's length, its block and the cells it shrinks to.
struct Axis {
  i64 length = 0;  // W or H
  i64 block = 1;
  i64 cells = 0;   // ceil(W / B)
  i64 offset = 0;  // where the enlarged blocks start, 0 or negative
  i64 whole = 0;   // W div cells
  i64 rest = 0;    // W mod cells

  Axis(i64 len, i64 b) : length(len), block(b), cells((len + b - 1) / b)
  {
    // The overhang of the last block is split between both sides, truncating toward zero.
    offset = len % b == 0 ? 0 : ((len % b) - b) / 2;
    whole = len / cells;
    rest = len % cells;
  }
  // First source pixel of a cell: a box reduction of W pixels to `cells` takes the pixels
  // whose centres fall in (i·W/cells, (i+1)·W/cells], so the first is i·W/cells rounded to
  // nearest, halves up. A region may span the whole int32 range, where i·W overflows 64
  // bits; with W = whole·cells + rest it is i·whole plus i·rest/cells rounded, and i·rest
  // fits in 64 unsigned bits because both are below 2³².
  i64 sourceStart(i64 cell) const
  {
    const u64 t = u64(cell) * u64(rest), n = u64(cells);
    return cell * whole + i64(t / n) + (2 * (t % n) >= n ? 1 : 0);
  }
  // The cell whose enlarged block covers output pixel u.
  i64 cellAt(i64 u) const { return std::min(cells - 1, floorDiv(u - offset, block)); }
};

int toByte(double v)
{
  return static_cast<int>(std::clamp(std::nearbyint(v), 0.0, 255.0));
}

// Pixelation reads and writes each pixel about once, which costs little more than a
// copy: a region smaller than this stays on the calling thread, where a busy machine
// cannot keep it waiting for a worker that lost its core.
constexpr i64 kMinParallelPixels = i64(1) << 19;

struct Sum {
  i64 b = 0, g = 0, r = 0, a = 0;
};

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

  // Each cell's source columns, clipped to the image, in image coordinates.
  std::vector<i64> spanFrom(static_cast<std::size_t>(ni)), spanTo(static_cast<std::size_t>(ni));
  for (i64 i = ci0; i <= ci1; ++i) {
    spanFrom[static_cast<std::size_t>(i - ci0)] = std::clamp<i64>(r.left + ax.sourceStart(i), 0, iw);
    spanTo[static_cast<std::size_t>(i - ci0)] = std::clamp<i64>(r.left + ax.sourceStart(i + 1), 0, iw);
  }
  // The image rows the cells read, and the cell row of each.
  const i64 sy0 = std::clamp<i64>(r.top + ay.sourceStart(cj0), 0, ih);
  const i64 sy1 = std::clamp<i64>(r.top + ay.sourceStart(cj1 + 1), 0, ih);
  std::vector<i64> cellRowOf(static_cast<std::size_t>(std::max<i64>(sy1 - sy0, 0)));
  for (i64 j = cj0, y = sy0; y < sy1; ++y) {
    while (r.top + ay.sourceStart(j + 1) <= y)
      ++j;
    cellRowOf[static_cast<std::size_t>(y - sy0)] = j - cj0;
  }

  RenderPool& pool = RenderPool::shared();
  // Every cell is summed before any pixel is written: blocks and source spans do not
  // line up, so writing early would feed results into later averages. The source rows
  // are shared out in bands, each with sums of its own for the cell rows it meets; the
  // sums are whole numbers, so adding the bands' sums up afterwards gives the same totals
  // whatever the split.
  const i64 rowCount = sy1 - sy0;
  const i64 readWork = rowCount * (spanTo.back() - spanFrom.front());
  const int bands =
      readWork < kMinParallelPixels ? 1 : static_cast<int>(std::min<i64>(rowCount, i64(pool.concurrency()) * 4));
  struct Band {
    i64 firstRow = 0, rows = 0;  // cell rows met, counted from cj0
    std::vector<Sum> sums;       // rows × ni
  };
  std::vector<Band> bandSums(static_cast<std::size_t>(std::max(bands, 1)));
  pool.run(bands, [&](int index) {
    const i64 from = sy0 + rowCount * index / bands, to = sy0 + rowCount * (index + 1) / bands;
    Band& band = bandSums[static_cast<std::size_t>(index)];
    if (from >= to)
      return;
    band.firstRow = cellRowOf[static_cast<std::size_t>(from - sy0)];
    band.rows = cellRowOf[static_cast<std::size_t>(to - 1 - sy0)] - band.firstRow + 1;
    band.sums.assign(static_cast<std::size_t>(band.rows * ni), Sum{});
    for (i64 y = from; y < to; ++y) {
      const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(static_cast<int>(y)));
      Sum* sums =
          &band.sums[static_cast<std::size_t>((cellRowOf[static_cast<std::size_t>(y - sy0)] - band.firstRow) * ni)];
      for (i64 i = 0; i < ni; ++i) {
        // A colour times its alpha is below 2¹⁶, so up to 2¹⁶ of them add up in 32 bits.
        Sum& s = sums[i];
        const i64 x0 = spanFrom[static_cast<std::size_t>(i)], x1 = spanTo[static_cast<std::size_t>(i)];
        for (i64 start = x0; start < x1; start += 1 << 16) {
          const i64 end = std::min(x1, start + (1 << 16));
          std::uint32_t b = 0, g = 0, rr = 0, a = 0;
          for (i64 x = start; x < end; ++x) {
            const QRgb p = line[x];
            const std::uint32_t alpha = p >> 24;
            b += (p & 0xFF) * alpha;
            g += ((p >> 8) & 0xFF) * alpha;
            rr += ((p >> 16) & 0xFF) * alpha;
            a += alpha;
          }
          s.b += b, s.g += g, s.r += rr, s.a += a;
        }
      }
    }
  });
  std::vector<Sum> sums(static_cast<std::size_t>(nj * ni));
  for (const Band& band : bandSums)
    for (i64 k = 0; k < band.rows * ni; ++k) {
      Sum& t = sums[static_cast<std::size_t>(band.firstRow * ni + k)];
      const Sum& s = band.sums[static_cast<std::size_t>(k)];
      t.b += s.b, t.g += s.g, t.r += s.r, t.a += s.a;
    }

  std::vector<QRgb> cellColor(static_cast<std::size_t>(ni * nj));
  for (i64 j = cj0; j <= cj1; ++j) {
    const i64 rowsOfCell = ay.sourceStart(j + 1) - ay.sourceStart(j);
    for (i64 i = ci0; i <= ci1; ++i) {
      const std::size_t k = static_cast<std::size_t>((j - cj0) * ni + (i - ci0));
      const Sum& s = sums[k];
      // Pixels of the cell outside the image are transparent: they count in the alpha
      // average and weigh nothing in the colour.
      const double count = double(ax.sourceStart(i + 1) - ax.sourceStart(i)) * double(rowsOfCell);
      if (s.a == 0) {
        cellColor[k] = qRgba(0, 0, 0, 0);
        continue;
      }
      const double a = double(s.a);
      cellColor[k] = qRgba(toByte(s.r / a), toByte(s.g / a), toByte(s.b / a), toByte(a / count));
    }
  }

  // Output columns in runs of one cell each, left to right.
  struct Run {
    i64 from, to, cell;  // region columns; cell counted from ci0
  };
  std::vector<Run> runs;
  for (i64 u = u0; u < u1;) {
    const i64 i = ax.cellAt(u);
    const i64 end = i == ax.cells - 1 ? u1 : std::min(u1, ax.offset + (i + 1) * block);
    runs.push_back(Run{u, end, i - ci0});
    u = end;
  }
  // Each image row of a cell row is the same: it is laid out once per band and copied.
  uchar* const bits = image.bits();  // detached here, before the bands write
  const qsizetype bytesPerLine = image.bytesPerLine();
  const std::size_t rowBytes = static_cast<std::size_t>(u1 - u0) * sizeof(QRgb);
  pool.forBands(
      v1 - v0, (v1 - v0) * (u1 - u0),
      [&](i64 from, i64 to) {
        std::vector<QRgb> row(static_cast<std::size_t>(u1 - u0));
        i64 laidOut = -1;
        for (i64 v = v0 + from; v < v0 + to; ++v) {
          const i64 j = ay.cellAt(v) - cj0;
          if (j != laidOut) {
            const QRgb* colors = &cellColor[static_cast<std::size_t>(j * ni)];
            for (const Run& run : runs)
              std::fill(row.begin() + (run.from - u0), row.begin() + (run.to - u0), colors[run.cell]);
            laidOut = j;
          }
          std::memcpy(bits + (r.top + v) * bytesPerLine + (r.left + u0) * i64(sizeof(QRgb)), row.data(), rowBytes);
        }
      },
      kMinParallelPixels);
}

}  // namespace inkory
