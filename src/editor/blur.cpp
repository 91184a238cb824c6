#include "editor/blur.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

namespace inkory {

namespace {

// Pixels are carried premultiplied (blue·a, green·a, red·a, a) so that every pass averages
// colour weighted by alpha and alpha plainly, with no rounding until the end.
constexpr int kChannels = 4;

// One pass along a line: the weighted average of the neighbours that lie on the line
// (nothing beyond its ends takes part, their weight is left out of the divisor).
struct LinePass {
  bool triangle = false;  // weights R + 1 − |d| for |d| <= R
  int reach = 0;          // R for the triangle; whole box radius for the box
  double edge = 0;        // box: weight of the pixels just beyond the whole radius

  void run(const double* in, double* out, int len, std::vector<double>& prefix) const
  {
    if (triangle)
      runTriangle(in, out, len);
    else
      runBox(in, out, len, prefix);
  }

  void runTriangle(const double* in, double* out, int len) const
  {
    for (int x = 0; x < len; ++x) {
      double acc[kChannels] = {0, 0, 0, 0};
      double weight = 0;
      const int lo = std::max(0, x - reach), hi = std::min(len - 1, x + reach);
      for (int j = lo; j <= hi; ++j) {
        const double w = reach + 1 - std::abs(j - x);
        for (int c = 0; c < kChannels; ++c)
          acc[c] += w * in[j * kChannels + c];
        weight += w;
      }
      const double inv = 1.0 / weight;
      for (int c = 0; c < kChannels; ++c)
        out[x * kChannels + c] = acc[c] * inv;
    }
  }

  void runBox(const double* in, double* out, int len, std::vector<double>& prefix) const
  {
    prefix.assign(static_cast<std::size_t>(len + 1) * kChannels, 0.0);
    for (int x = 0; x < len; ++x)
      for (int c = 0; c < kChannels; ++c)
        prefix[(x + 1) * kChannels + c] = prefix[x * kChannels + c] + in[x * kChannels + c];
    const double* P = prefix.data();
    // Interior: the whole window and both edge pixels lie on the line.
    const int first = std::min(len, reach + 1), last = std::max(first, len - reach - 1);
    const double inv = 1.0 / (2 * reach + 1 + 2 * edge);
    for (int x = first; x < last; ++x) {
      const double* lo = P + (x - reach) * kChannels;
      const double* hi = P + (x + reach + 1) * kChannels;
      const double* before = in + (x - reach - 1) * kChannels;
      const double* after = in + (x + reach + 1) * kChannels;
      double* o = out + x * kChannels;
      for (int c = 0; c < kChannels; ++c)
        o[c] = (hi[c] - lo[c] + edge * (before[c] + after[c])) * inv;
    }
    for (int x = 0; x < len; ++x) {
      if (x == first && last > first)
        x = last;  // the interior is done
      if (x >= len)
        break;
      const int lo = std::max(0, x - reach), hi = std::min(len - 1, x + reach);
      double weight = hi - lo + 1;
      double acc[kChannels];
      for (int c = 0; c < kChannels; ++c)
        acc[c] = P[(hi + 1) * kChannels + c] - P[lo * kChannels + c];
      if (edge > 0) {
        if (x - reach - 1 >= 0) {
          for (int c = 0; c < kChannels; ++c)
            acc[c] += edge * in[(x - reach - 1) * kChannels + c];
          weight += edge;
        }
        if (x + reach + 1 < len) {
          for (int c = 0; c < kChannels; ++c)
            acc[c] += edge * in[(x + reach + 1) * kChannels + c];
          weight += edge;
        }
      }
      const double invEdge = 1.0 / weight;
      for (int c = 0; c < kChannels; ++c)
        out[x * kChannels + c] = acc[c] * invEdge;
    }
  }

  // How far a pass can carry a pixel's value.
  int span() const { return reach + (!triangle && edge > 0 ? 1 : 0); }
};

// Below radius 10 a single triangle; from 10 up four boxes of fractional radii, whose
// outermost pixels weigh the radius's fraction.
std::vector<LinePass> passesFor(int radius)
{
  if (std::int64_t(radius) * radius < 100)
    return {LinePass{true, radius, 0}};
  std::vector<LinePass> passes;
  for (const double divisor : {3.2, 2.9, 3.2, 2.3}) {
    const double r = radius / divisor;
    const double whole = std::floor(r);
    passes.push_back(LinePass{false, static_cast<int>(whole), r - whole});
  }
  return passes;
}

// Runs the passes over one line of `len` pixels held in `a` (the result ends in `a`).
void runLine(std::vector<double>& a, std::vector<double>& b, int len,
             const std::vector<LinePass>& passes, std::vector<double>& prefix)
{
  for (const LinePass& pass : passes) {
    pass.run(a.data(), b.data(), len, prefix);
    std::swap(a, b);
  }
}

// The buffer between the two directions is kept for the next blur of the same thread
// (a drag repeats it at every step), unless it grew large.
std::vector<float>& scratch()
{
  thread_local std::vector<float> buffer;
  return buffer;
}

void releaseScratchIfLarge(std::vector<float>& buffer)
{
  constexpr std::size_t kKeepFloats = std::size_t(16) << 20;  // 64 MiB
  if (buffer.capacity() > kKeepFloats)
    std::vector<float>().swap(buffer);
}

// Splits [from, to) into chunks run on a few threads when the work is large enough to
// pay for them; the caller waits for all of them.
template <typename Chunk>
void parallelFor(std::int64_t from, std::int64_t to, std::int64_t work, Chunk chunk)
{
  const std::int64_t n = to - from;
  const unsigned hw = std::max(1u, std::min(8u, std::thread::hardware_concurrency()));
  const std::int64_t threads = work < (std::int64_t(1) << 19) ? 1 : std::min<std::int64_t>(hw, n);
  if (threads <= 1) {
    chunk(from, to);
    return;
  }
  std::vector<std::thread> pool;
  const std::int64_t step = (n + threads - 1) / threads;
  for (std::int64_t t = 1; t < threads; ++t) {
    const std::int64_t lo = from + t * step, hi = std::min(to, lo + step);
    if (lo < hi)
      pool.emplace_back(chunk, lo, hi);
  }
  chunk(from, std::min(to, from + step));
  for (std::thread& th : pool)
    th.join();
}

int toByte(double v) { return static_cast<int>(std::clamp(std::nearbyint(v), 0.0, 255.0)); }

}  // namespace

void blurRegion(QImage& image, const LayerRect& region, int radius)
{
  if (image.isNull() || radius < 1)
    return;
  if (image.format() != QImage::Format_ARGB32)
    image = image.convertToFormat(QImage::Format_ARGB32);
  const std::int64_t iw = image.width(), ih = image.height();
  const LayerRect r = region.normalized();
  // Pixels written back: the region's part inside the image.
  const std::int64_t wx0 = std::max<std::int64_t>(r.left, 0), wx1 = std::min<std::int64_t>(r.right, iw);
  const std::int64_t wy0 = std::max<std::int64_t>(r.top, 0), wy1 = std::min<std::int64_t>(r.bottom, ih);
  if (wx0 >= wx1 || wy0 >= wy1)
    return;

  // No image is wide enough for the settings to reach this; it keeps the line arithmetic
  // in range should a caller pass something absurd.
  constexpr int kMaxRadius = 1 << 16;
  const std::vector<LinePass> passes = passesFor(std::min(radius, kMaxRadius));
  std::int64_t reach = 0;
  for (const LinePass& p : passes)
    reach += p.span();
  // The cut-out: the region, but never more than the filter's reach beyond the image.
  // Transparent pixels further out cannot change an image pixel, and the region's own
  // edges still bound every average where they are nearer, so the result is the same
  // as blurring the whole region.
  const std::int64_t cx0 = std::max<std::int64_t>(r.left, -reach), cx1 = std::min<std::int64_t>(r.right, iw + reach);
  const std::int64_t cy0 = std::max<std::int64_t>(r.top, -reach), cy1 = std::min<std::int64_t>(r.bottom, ih + reach);
  const int cw = static_cast<int>(cx1 - cx0), ch = static_cast<int>(cy1 - cy0);

  // Rows of the cut-out beyond the image start transparent and stay so along the rows,
  // and columns beyond the image are never written back: between the two directions only
  // the part inside the image is kept.
  const int keepW = static_cast<int>(wx1 - wx0), keepH = static_cast<int>(wy1 - wy0);
  const std::size_t keepRow = static_cast<std::size_t>(keepW) * kChannels;
  std::vector<float>& kept = scratch();
  kept.resize(keepRow * static_cast<std::size_t>(keepH));

  const std::size_t lineSize = static_cast<std::size_t>(std::max(cw, ch)) * kChannels;
  const std::int64_t work = std::int64_t(cw) * ch * static_cast<std::int64_t>(passes.size());

  // Along the rows.
  parallelFor(wy0, wy1, work, [&](std::int64_t from, std::int64_t to) {
    std::vector<double> a(lineSize), b(lineSize), prefix;
    for (std::int64_t y = from; y < to; ++y) {
      std::fill(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(cw) * kChannels, 0.0);
      const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(static_cast<int>(y)));
      double* in = &a[static_cast<std::size_t>(wx0 - cx0) * kChannels];
      for (std::int64_t x = wx0; x < wx1; ++x, in += kChannels) {
        const QRgb p = line[x];
        const double alpha = qAlpha(p);
        in[0] = qBlue(p) * alpha, in[1] = qGreen(p) * alpha, in[2] = qRed(p) * alpha, in[3] = alpha;
      }
      runLine(a, b, cw, passes, prefix);
      std::copy_n(&a[static_cast<std::size_t>(wx0 - cx0) * kChannels], keepRow,
                  &kept[static_cast<std::size_t>(y - wy0) * keepRow]);
    }
  });

  // Along the columns, straight back into the image.
  uchar* const bits = image.bits();
  const qsizetype stride = image.bytesPerLine();
  parallelFor(wx0, wx1, work, [&](std::int64_t from, std::int64_t to) {
    std::vector<double> a(lineSize), b(lineSize), prefix;
    for (std::int64_t x = from; x < to; ++x) {
      std::fill(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(ch) * kChannels, 0.0);
      const float* column = &kept[static_cast<std::size_t>(x - wx0) * kChannels];
      for (int y = 0; y < keepH; ++y) {
        const float* v = column + static_cast<std::size_t>(y) * keepRow;
        double* in = &a[static_cast<std::size_t>(y + (wy0 - cy0)) * kChannels];
        in[0] = v[0], in[1] = v[1], in[2] = v[2], in[3] = v[3];
      }
      runLine(a, b, ch, passes, prefix);
      for (std::int64_t y = wy0; y < wy1; ++y) {
        const double* v = &a[static_cast<std::size_t>(y - cy0) * kChannels];
        auto* line = reinterpret_cast<QRgb*>(bits + y * stride);
        const double alpha = v[3];
        line[x] = alpha <= 0 ? qRgba(0, 0, 0, 0)
                             : qRgba(toByte(v[2] / alpha), toByte(v[1] / alpha),
                                     toByte(v[0] / alpha), toByte(alpha));
      }
    }
  });
  releaseScratchIfLarge(kept);
}

}  // namespace inkory
