#include "render/blur.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <thread>
#include <vector>

namespace inkory {

namespace {

// Pixels are carried premultiplied (blue·a, green·a, red·a, a) so that every pass averages
// colour weighted by alpha and alpha plainly, with no rounding until the end.
constexpr int kChannels = 4;

// One pass along a line: the weighted average of the neighbours that lie on the line.
// Nothing beyond the line's ends takes part: their weight is left out of the divisor.
struct LinePass {
  bool triangle = false;  // weights R + 1 − |d| for |d| <= R
  int reach = 0;          // R for the triangle; the whole box radius for a box
  double edge = 0;        // box only: weight of the two pixels just beyond the whole radius

  // How far a pass can carry a pixel's value.
  int span() const { return reach + (!triangle && edge > 0 ? 1 : 0); }

  // 1 / (sum of the weights that fall on a line of `len` pixels), for every position.
  std::vector<double> inverseWeights(int len) const
  {
    std::vector<double> inv(static_cast<std::size_t>(len));
    for (int x = 0; x < len; ++x) {
      const int lo = std::max(0, x - reach), hi = std::min(len - 1, x + reach);
      double weight = 0;
      if (triangle) {
        for (int j = lo; j <= hi; ++j)
          weight += reach + 1 - std::abs(j - x);
      } else {
        weight = hi - lo + 1;
        weight += (x - reach - 1 >= 0 ? edge : 0) + (x + reach + 1 < len ? edge : 0);
      }
      inv[static_cast<std::size_t>(x)] = 1.0 / weight;
    }
    return inv;
  }

  // `in` and `out` point at the first pixel of lines that carry at least span() + 1
  // transparent (zero) pixels before and after them, so no window needs a bounds check.
  void run(const double* in, double* out, int len, const double* inv) const
  {
    if (triangle) {
      for (int x = 0; x < len; ++x) {
        double acc[kChannels] = {0, 0, 0, 0};
        for (int d = -reach; d <= reach; ++d) {
          const double w = reach + 1 - std::abs(d);
          const double* p = in + (x + d) * kChannels;
          for (int c = 0; c < kChannels; ++c)
            acc[c] += w * p[c];
        }
        for (int c = 0; c < kChannels; ++c)
          out[x * kChannels + c] = acc[c] * inv[x];
      }
      return;
    }
    // A running window sum: each step adds the pixel entering on the right and drops the
    // one leaving on the left.
    // The four sums live in locals so that they stay in registers across the line.
    double s0 = 0, s1 = 0, s2 = 0, s3 = 0;
    for (int j = -reach - 1; j < reach; ++j) {
      const double* p = in + j * kChannels;
      s0 += p[0], s1 += p[1], s2 += p[2], s3 += p[3];
    }
    const double e = edge;
    for (int x = 0; x < len; ++x) {
      const double* enter = in + (x + reach) * kChannels;
      const double* leave = in + (x - reach - 1) * kChannels;
      const double* after = in + (x + reach + 1) * kChannels;
      s0 += enter[0] - leave[0];
      s1 += enter[1] - leave[1];
      s2 += enter[2] - leave[2];
      s3 += enter[3] - leave[3];
      const double k = inv[x];
      double* o = out + x * kChannels;
      o[0] = (s0 + e * (leave[0] + after[0])) * k;
      o[1] = (s1 + e * (leave[1] + after[1])) * k;
      o[2] = (s2 + e * (leave[2] + after[2])) * k;
      o[3] = (s3 + e * (leave[3] + after[3])) * k;
    }
  }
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

// The passes of one direction over lines of one length, with their divisors worked out
// once for all lines.
class LineBlur {
public:
  LineBlur(const std::vector<LinePass>& passes, int len) : passes_(passes), len_(len)
  {
    for (const LinePass& p : passes_) {
      pad_ = std::max(pad_, p.span() + 1);
      inverse_.push_back(p.inverseWeights(len));
    }
  }

  // A line buffer with zero padding; line() points at its first pixel.
  struct Line {
    std::vector<double> a, b;
    double* line() { return a.data() + offset; }
    std::size_t offset = 0;
  };
  Line makeLine() const
  {
    Line l;
    const std::size_t size = static_cast<std::size_t>(len_ + 2 * pad_) * kChannels;
    l.a.assign(size, 0.0);
    l.b.assign(size, 0.0);
    l.offset = static_cast<std::size_t>(pad_) * kChannels;
    return l;
  }
  // Runs every pass over l.line(); the result is left in l.line().
  void run(Line& l) const
  {
    for (std::size_t i = 0; i < passes_.size(); ++i) {
      passes_[i].run(l.a.data() + l.offset, l.b.data() + l.offset, len_, inverse_[i].data());
      std::swap(l.a, l.b);  // the padding of both stays zero: only the line is written
    }
  }

private:
  const std::vector<LinePass>& passes_;
  int len_;
  int pad_ = 1;
  std::vector<std::vector<double>> inverse_;
};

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
  const std::int64_t threads = work < (std::int64_t(1) << 17) ? 1 : std::min<std::int64_t>(hw, n);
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
  const std::int64_t work = std::int64_t(cw) * ch * static_cast<std::int64_t>(passes.size());

  // Along the rows.
  const LineBlur rows(passes, cw);
  parallelFor(wy0, wy1, work, [&](std::int64_t from, std::int64_t to) {
    LineBlur::Line l = rows.makeLine();
    for (std::int64_t y = from; y < to; ++y) {
      double* line = l.line();
      std::fill(line, line + static_cast<std::ptrdiff_t>(cw) * kChannels, 0.0);
      const auto* src = reinterpret_cast<const QRgb*>(image.constScanLine(static_cast<int>(y)));
      double* in = line + (wx0 - cx0) * kChannels;
      for (std::int64_t x = wx0; x < wx1; ++x, in += kChannels) {
        const QRgb p = src[x];
        const double alpha = qAlpha(p);
        in[0] = qBlue(p) * alpha, in[1] = qGreen(p) * alpha, in[2] = qRed(p) * alpha, in[3] = alpha;
      }
      rows.run(l);
      std::copy_n(l.line() + (wx0 - cx0) * kChannels, keepRow, &kept[static_cast<std::size_t>(y - wy0) * keepRow]);
    }
  });

  // Along the columns, straight back into the image.
  const LineBlur columns(passes, ch);
  uchar* const bits = image.bits();
  const qsizetype stride = image.bytesPerLine();
  parallelFor(wx0, wx1, work, [&](std::int64_t from, std::int64_t to) {
    LineBlur::Line l = columns.makeLine();
    for (std::int64_t x = from; x < to; ++x) {
      double* line = l.line();
      std::fill(line, line + static_cast<std::ptrdiff_t>(ch) * kChannels, 0.0);
      const float* column = &kept[static_cast<std::size_t>(x - wx0) * kChannels];
      for (int y = 0; y < keepH; ++y) {
        const float* v = column + static_cast<std::size_t>(y) * keepRow;
        double* in = line + (y + (wy0 - cy0)) * kChannels;
        in[0] = v[0], in[1] = v[1], in[2] = v[2], in[3] = v[3];
      }
      columns.run(l);
      const double* out = l.line();
      for (std::int64_t y = wy0; y < wy1; ++y) {
        const double* v = out + (y - cy0) * kChannels;
        auto* dst = reinterpret_cast<QRgb*>(bits + y * stride);
        const double alpha = v[3];
        dst[x] = alpha <= 0 ? qRgba(0, 0, 0, 0)
                            : qRgba(toByte(v[2] / alpha), toByte(v[1] / alpha), toByte(v[0] / alpha),
                                    toByte(alpha));
      }
    }
  });
  releaseScratchIfLarge(kept);
}

}  // namespace inkory
