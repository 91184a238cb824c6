#include "render/blur.h"

#include "render/render_pool.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

namespace inkory {

namespace {

// Every pass runs on kLanes lines side by side, one line per lane, and on one channel at a
// time: a step does the same arithmetic on kLanes independent values with no branch, which
// the compiler turns into vector instructions. The kLanes values of one position lie
// together, so a step reads and writes whole vectors.
constexpr int kLanes = 8;

// Spells out f(0), f(1), … f(kLanes − 1). Written out rather than looped, the lanes' values
// become separate locals the compiler keeps in vector registers across a whole line.
template <typename F, std::size_t... K>
inline void forLanes(F&& f, std::index_sequence<K...>)
{
  (f(K), ...);
}
template <typename F>
inline void forEachLane(F&& f)
{
  forLanes(f, std::make_index_sequence<kLanes>());
}

// Channels of a pixel as the passes carry them, premultiplied: blue·a, green·a, red·a and
// a, so that colour is averaged weighted by alpha and alpha plainly.
constexpr int kChannels = 4;
constexpr int kAlpha = 3;

// Rounds half to even like std::nearbyint and clamps to a byte. Adding and taking away
// 2⁵² leaves a value in [0, 255] rounded in the current mode, to nearest-even, without a
// call into the maths library for every channel.
int toByte(double v)
{
  constexpr double kShift = 4503599627370496.0;  // 2^52
  return static_cast<int>((std::clamp(v, 0.0, 255.0) + kShift) - kShift);
}

// kLanes lines of one channel, `len` positions long, with `pad` positions before and after
// them. Positions that no pass writes stay zero (transparent): passes read there freely
// instead of checking bounds.
template <typename T>
class Lanes {
public:
  // Makes the lines `len` long with zero padding; lines of the same shape are kept as they
  // are, for the passes leave the padding as they found it.
  void reset(int len, int pad)
  {
    if (len == len_ && pad == pad_)
      return;
    len_ = len, pad_ = pad;
    data_.assign(static_cast<std::size_t>(len + 2 * pad) * kLanes, T(0));
  }
  T* at(int pos) { return data_.data() + static_cast<std::ptrdiff_t>(pos + pad_) * kLanes; }
  const T* at(int pos) const { return data_.data() + static_cast<std::ptrdiff_t>(pos + pad_) * kLanes; }
  void zero(int from, int to)
  {
    if (from < to)
      std::fill(at(from), at(to), T(0));
  }
  std::size_t bytes() const { return data_.capacity() * sizeof(T); }
  void swap(Lanes& other) noexcept
  {
    data_.swap(other.data_);
    std::swap(len_, other.len_);
    std::swap(pad_, other.pad_);
  }

private:
  std::vector<T> data_;
  int len_ = -1;
  int pad_ = 0;
};

// ---------------------------------------------------------------------------------------
// From radius 10 up: four boxes of fractional radii, whose outermost pixels weigh the
// radius's fraction. Reals, with the same operations in the same order on every lane as
// on a single line, so the pictures stay what they were.

struct BoxPass {
  int reach = 0;    // the whole box radius
  double edge = 0;  // weight of the two pixels just beyond it

  // How far the pass can carry a pixel's value.
  int span() const { return reach + (edge > 0 ? 1 : 0); }

  // 1 / (sum of the weights that fall on a line of `len` pixels), for every position.
  // Nothing beyond the line's ends takes part: their weight is left out.
  std::vector<double> inverseWeights(int len) const
  {
    std::vector<double> inv(static_cast<std::size_t>(len));
    for (int x = 0; x < len; ++x) {
      const int lo = std::max(0, x - reach), hi = std::min(len - 1, x + reach);
      double weight = hi - lo + 1;
      weight += (x - reach - 1 >= 0 ? edge : 0) + (x + reach + 1 < len ? edge : 0);
      inv[static_cast<std::size_t>(x)] = 1.0 / weight;
    }
    return inv;
  }

  // A running window sum over positions [0, len): each step adds the value entering on
  // the right and drops the one leaving on the left. `in` has span() + 1 zero positions
  // on both sides.
  void run(const double* __restrict in, double* __restrict out, int len, const double* __restrict inv) const
  {
    double s[kLanes] = {};
    for (int j = -reach - 1; j < reach; ++j) {
      const double* p = in + static_cast<std::ptrdiff_t>(j) * kLanes;
      forEachLane([&](std::size_t k) { s[k] += p[k]; });
    }
    // The value entering at x is the one after the window at x − 1: carried over in
    // registers rather than loaded twice.
    double enter[kLanes];
    const double* first = in + static_cast<std::ptrdiff_t>(reach) * kLanes;
    forEachLane([&](std::size_t k) { enter[k] = first[k]; });
    const double e = edge;
    for (int x = 0; x < len; ++x) {
      const double* leave = in + static_cast<std::ptrdiff_t>(x - reach - 1) * kLanes;
      const double* after = in + static_cast<std::ptrdiff_t>(x + reach + 1) * kLanes;
      const double w = inv[x];
      double* o = out + static_cast<std::ptrdiff_t>(x) * kLanes;
      forEachLane([&](std::size_t k) {
        const double next = after[k];
        s[k] += enter[k] - leave[k];
        o[k] = (s[k] + e * (leave[k] + next)) * w;
        enter[k] = next;
      });
    }
  }
};

std::vector<BoxPass> boxPassesFor(int radius)
{
  std::vector<BoxPass> passes;
  for (const double divisor : {3.2, 2.9, 3.2, 2.3}) {
    const double r = radius / divisor;
    const double whole = std::floor(r);
    passes.push_back(BoxPass{static_cast<int>(whole), r - whole});
  }
  return passes;
}

// The four boxes over lines of one length, with their divisors worked out once.
class BoxLines {
public:
  using Value = double;
  using Kept = float;  // between the two directions

  BoxLines(const std::vector<BoxPass>& passes, int len) : passes_(passes), len_(len)
  {
    for (const BoxPass& p : passes_) {
      pad_ = std::max(pad_, p.span() + 1);
      inverse_.push_back(p.inverseWeights(len));
    }
  }
  int length() const { return len_; }
  int pad() const { return pad_; }

  // Runs the passes over the lines in `a`, with `b` as scratch; the result ends in `a`.
  void run(Lanes<double>& a, Lanes<double>& b) const
  {
    for (std::size_t i = 0; i < passes_.size(); ++i) {
      passes_[i].run(a.at(0), b.at(0), len_, inverse_[i].data());
      a.swap(b);  // only [0, len) is written, so the padding of both stays zero
    }
  }

  // The box's result needs no weights at the end.
  double weightAt(int /*x*/) const { return 0; }

  // The pixel from its four averaged channels.
  static QRgb pixel(const double* v, double /*weight*/)
  {
    const double alpha = v[kAlpha];
    return alpha <= 0 ? qRgba(0, 0, 0, 0)
                      : qRgba(toByte(v[2] / alpha), toByte(v[1] / alpha), toByte(v[0] / alpha), toByte(alpha));
  }

private:
  const std::vector<BoxPass>& passes_;
  int len_;
  int pad_ = 1;
  std::vector<std::vector<double>> inverse_;
};

// ---------------------------------------------------------------------------------------
// Below radius 10: one triangle, weights R + 1 − |d| for |d| <= R, in whole numbers. The
// triangle is two boxes of R + 1 pixels, one reaching ⌈R/2⌉ forward and ⌊R/2⌋ back, the
// other the other way round, run as running sums. A weighted sum stays below
// (R + 1)⁴ · 255 · 255 < 2³¹, so every sum is exact, and the single division at the end
// sees an exact half as it is.

using Whole = std::int32_t;

class TriangleLines {
public:
  using Value = Whole;
  using Kept = Whole;

  TriangleLines(int radius, int len) : r_(radius), len_(len)
  {
    weights_.resize(static_cast<std::size_t>(len));
    for (int x = 0; x < len; ++x) {
      Whole w = 0;
      for (int j = std::max(0, x - r_); j <= std::min(len - 1, x + r_); ++j)
        w += r_ + 1 - std::abs(j - x);
      weights_[static_cast<std::size_t>(x)] = w;
    }
  }
  int length() const { return len_; }
  int pad() const { return r_ + 1; }

  // Runs the triangle over the lines in `a`, with `b` as scratch; the result ends in `a`.
  void run(Lanes<Whole>& a, Lanes<Whole>& b) const
  {
    const int back = r_ / 2, ahead = r_ - back;
    // The first box covers every position the second one reads, beyond the line too.
    // Both write the same positions every time, and position −ahead − 1 of `b`, which
    // the second reads, is never written: the padding stays as the passes need it.
    windowSums(a.at(0), b.at(0), -ahead, len_ + back, -back, ahead);
    windowSums(b.at(0), a.at(0), 0, len_, -ahead, back);
  }

  // Sum of the triangle's weights that fall on the line at position x.
  double weightAt(int x) const { return weights_[static_cast<std::size_t>(x)]; }

  // The pixel from its four weighted sums; `weight` is the sum of the weights that fell
  // on the cut-out there. A double holds every sum exactly, and its quotient, rounded
  // once, is a half exactly when the true one is and otherwise lies on the same side of
  // the half (the true quotient is at least 1 / (2 · divisor) away from it).
  static QRgb pixel(const Whole* v, double weight)
  {
    const double alpha = v[kAlpha];
    if (alpha <= 0)
      return qRgba(0, 0, 0, 0);
    return qRgba(toByte(v[2] / alpha), toByte(v[1] / alpha), toByte(v[0] / alpha), toByte(alpha / weight));
  }

private:
  // out[y] = in[y + lo] + … + in[y + hi] for y in [from, to), by a running sum.
  static void windowSums(const Whole* __restrict in, Whole* __restrict out, int from, int to, int lo, int hi)
  {
    Whole s[kLanes] = {};
    for (int j = from - 1 + lo; j <= from - 1 + hi; ++j) {
      const Whole* p = in + static_cast<std::ptrdiff_t>(j) * kLanes;
      forEachLane([&](std::size_t k) { s[k] += p[k]; });
    }
    for (int y = from; y < to; ++y) {
      const Whole* enter = in + static_cast<std::ptrdiff_t>(y + hi) * kLanes;
      const Whole* leave = in + static_cast<std::ptrdiff_t>(y + lo - 1) * kLanes;
      Whole* o = out + static_cast<std::ptrdiff_t>(y) * kLanes;
      forEachLane([&](std::size_t k) {
        s[k] += enter[k] - leave[k];
        o[k] = s[k];
      });
    }
  }

  int r_;
  int len_;
  std::vector<Whole> weights_;
};

// ---------------------------------------------------------------------------------------

// Line buffers of one thread for one direction, kept for its next blur (a drag repeats it
// at every step) unless they grew large.
template <typename T>
struct LaneScratch {
  Lanes<T> channel[kChannels];
  Lanes<T> spare;

  void reset(int len, int pad)
  {
    for (Lanes<T>& l : channel)
      l.reset(len, pad);
    spare.reset(len, pad);
  }
  void releaseIfLarge()
  {
    constexpr std::size_t kKeepBytes = std::size_t(16) << 20;
    if (spare.bytes() * (kChannels + 1) > kKeepBytes)
      *this = LaneScratch();
  }
};

enum Direction { kAlongRows, kAlongColumns };

template <typename T>
LaneScratch<T>& laneScratch(Direction d)
{
  thread_local LaneScratch<T> scratch[2];
  return scratch[d];
}

// The buffer between the two directions, kept like the line buffers.
template <typename T>
std::vector<T>& keptScratch()
{
  thread_local std::vector<T> buffer;
  return buffer;
}

template <typename T>
void releaseIfLarge(std::vector<T>& buffer)
{
  constexpr std::size_t kKeepBytes = std::size_t(64) << 20;
  if (buffer.capacity() * sizeof(T) > kKeepBytes)
    std::vector<T>().swap(buffer);
}

// Where the blur reads and writes, in image coordinates: the cut-out [c…) and the part of
// it inside the image [w…), which is all that is written back.
struct Area {
  std::int64_t cx0, cx1, cy0, cy1;
  std::int64_t wx0, wx1, wy0, wy1;
};

// Both directions over the area with the filters `rows` (for lines of the cut-out's
// width) and `columns` (of its height).
template <typename Lines>
void blurArea(QImage& image, const Area& g, const Lines& rows, const Lines& columns)
{
  using Value = typename Lines::Value;
  using Kept = typename Lines::Kept;
  const int keepW = static_cast<int>(g.wx1 - g.wx0), keepH = static_cast<int>(g.wy1 - g.wy0);
  // Rows of the cut-out beyond the image start transparent and stay so along the rows,
  // and columns beyond the image are never written back: between the two directions only
  // the part inside the image is kept. It is kept in strips of kLanes columns, each strip
  // whole from top to bottom, one set of strips per channel: the second direction then
  // reads each strip straight through. Lanes past the image's last column hold zeros.
  const int strips = (keepW + kLanes - 1) / kLanes;
  const std::size_t stripSize = static_cast<std::size_t>(keepH) * kLanes;
  const std::size_t plane = stripSize * static_cast<std::size_t>(strips);
  std::vector<Kept>& kept = keptScratch<Kept>();
  kept.resize(plane * kChannels);

  const int rowLen = rows.length(), colLen = columns.length();
  const std::int64_t work = (std::int64_t(rowLen) * keepH + std::int64_t(colLen) * keepW) * kChannels;
  RenderPool& pool = RenderPool::shared();

  // Along the rows, kLanes rows at a time.
  const int rowBlocks = (keepH + kLanes - 1) / kLanes;
  const int rowStart = static_cast<int>(g.wx0 - g.cx0);
  const QImage& source = image;
  const std::vector<QRgb> transparentRow(static_cast<std::size_t>(strips) * kLanes, 0);
  pool.forBands(rowBlocks, work, [&](std::int64_t from, std::int64_t to) {
    LaneScratch<Value>& s = laneScratch<Value>(kAlongRows);
    s.reset(rowLen, rows.pad());
    for (std::int64_t block = from; block < to; ++block) {
      const int y0 = static_cast<int>(block * kLanes);  // in kept rows
      const int lanes = std::min(kLanes, keepH - y0);
      // Lanes past the last row read a transparent row, so that every lane holds values
      // the sums are sized for.
      const QRgb* src[kLanes];
      for (int k = 0; k < kLanes; ++k)
        src[k] = k < lanes
                     ? reinterpret_cast<const QRgb*>(source.constScanLine(static_cast<int>(g.wy0 + y0 + k))) + g.wx0
                     : transparentRow.data();
      for (Lanes<Value>& line : s.channel) {
        line.zero(0, rowStart);
        line.zero(rowStart + keepW, rowLen);
      }
      for (int x = 0; x < keepW; ++x) {
        Value* blue = s.channel[0].at(rowStart + x);
        Value* green = s.channel[1].at(rowStart + x);
        Value* red = s.channel[2].at(rowStart + x);
        Value* alpha = s.channel[kAlpha].at(rowStart + x);
        forEachLane([&](std::size_t k) {
          const QRgb p = src[k][x];
          const Value a = Value(qAlpha(p));
          blue[k] = Value(qBlue(p)) * a;
          green[k] = Value(qGreen(p)) * a;
          red[k] = Value(qRed(p)) * a;
          alpha[k] = a;
        });
      }
      for (int c = 0; c < kChannels; ++c) {
        Lanes<Value>& line = s.channel[c];
        rows.run(line, s.spare);
        // Into the strips: lane k of position x is row y0 + k, column x; columns past the
        // image's last one are zero.
        for (int strip = 0; strip < strips; ++strip) {
          Kept* out = &kept[plane * c + stripSize * strip + static_cast<std::size_t>(y0) * kLanes];
          const int x0 = strip * kLanes, n = std::min(kLanes, keepW - x0);
          const Value* in = line.at(rowStart + x0);
          for (int k = 0; k < lanes; ++k) {
            Kept* o = out + k * kLanes;
            if (n == kLanes)
              forEachLane([&](std::size_t j) { o[j] = static_cast<Kept>(in[j * kLanes + k]); });
            else
              for (int j = 0; j < kLanes; ++j)
                o[j] = j < n ? static_cast<Kept>(in[j * kLanes + k]) : Kept(0);
          }
        }
      }
    }
    s.releaseIfLarge();
  });

  // Along the columns, one strip of kLanes columns at a time, straight back into the image.
  const int colStart = static_cast<int>(g.wy0 - g.cy0);
  uchar* const bits = image.bits();
  const qsizetype bytesPerLine = image.bytesPerLine();
  pool.forBands(strips, work, [&](std::int64_t from, std::int64_t to) {
    LaneScratch<Value>& s = laneScratch<Value>(kAlongColumns);
    s.reset(colLen, columns.pad());
    for (std::int64_t strip = from; strip < to; ++strip) {
      const int x0 = static_cast<int>(strip * kLanes);  // in kept columns
      const int lanes = std::min(kLanes, keepW - x0);
      for (int c = 0; c < kChannels; ++c) {
        Lanes<Value>& line = s.channel[c];
        line.zero(0, colStart);
        line.zero(colStart + keepH, colLen);
        const Kept* in = &kept[plane * c + stripSize * static_cast<std::size_t>(strip)];
        for (int y = 0; y < keepH; ++y) {
          Value* v = line.at(colStart + y);
          const Kept* k0 = in + static_cast<std::size_t>(y) * kLanes;
          forEachLane([&](std::size_t k) { v[k] = static_cast<Value>(k0[k]); });
        }
        columns.run(line, s.spare);
      }
      for (int y = 0; y < keepH; ++y) {
        auto* dst = reinterpret_cast<QRgb*>(bits + (g.wy0 + y) * bytesPerLine) + g.wx0 + x0;
        const int pos = colStart + y;
        const Value* v0 = s.channel[0].at(pos);
        const Value* v1 = s.channel[1].at(pos);
        const Value* v2 = s.channel[2].at(pos);
        const Value* v3 = s.channel[3].at(pos);
        const double columnWeight = columns.weightAt(pos);
        for (int k = 0; k < lanes; ++k) {
          const Value v[kChannels] = {v0[k], v1[k], v2[k], v3[k]};
          dst[k] = Lines::pixel(v, rows.weightAt(rowStart + x0 + k) * columnWeight);
        }
      }
    }
    s.releaseIfLarge();
  });
  releaseIfLarge(kept);
}

}  // namespace

void blurRegion(QImage& image, const LayerRect& region, int radius)
{
  if (image.isNull() || radius < 1)
    return;
  if (image.format() != QImage::Format_ARGB32)
    image = image.convertToFormat(QImage::Format_ARGB32);
  const std::int64_t iw = image.width(), ih = image.height();
  const LayerRect r = region.normalized();
  Area g{};
  g.wx0 = std::max<std::int64_t>(r.left, 0), g.wx1 = std::min<std::int64_t>(r.right, iw);
  g.wy0 = std::max<std::int64_t>(r.top, 0), g.wy1 = std::min<std::int64_t>(r.bottom, ih);
  if (g.wx0 >= g.wx1 || g.wy0 >= g.wy1)
    return;

  // No image is wide enough for the settings to reach this; it keeps the line arithmetic
  // in range should a caller pass something absurd.
  constexpr int kMaxRadius = 1 << 16;
  radius = std::min(radius, kMaxRadius);
  const bool triangle = std::int64_t(radius) * radius < 100;
  const std::vector<BoxPass> boxes = triangle ? std::vector<BoxPass>{} : boxPassesFor(radius);
  std::int64_t reach = triangle ? radius : 0;
  for (const BoxPass& p : boxes)
    reach += p.span();
  // The cut-out: the region, but never more than the filter's reach beyond the image.
  // Transparent pixels further out cannot change an image pixel, and the region's own
  // edges still bound every average where they are nearer, so the result is the same
  // as blurring the whole region.
  g.cx0 = std::max<std::int64_t>(r.left, -reach), g.cx1 = std::min<std::int64_t>(r.right, iw + reach);
  g.cy0 = std::max<std::int64_t>(r.top, -reach), g.cy1 = std::min<std::int64_t>(r.bottom, ih + reach);
  const int cw = static_cast<int>(g.cx1 - g.cx0), ch = static_cast<int>(g.cy1 - g.cy0);

  if (triangle)
    blurArea(image, g, TriangleLines(radius, cw), TriangleLines(radius, ch));
  else
    blurArea(image, g, BoxLines(boxes, cw), BoxLines(boxes, ch));
}

}  // namespace inkory
