#include "editor/blur.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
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
      for (int c = 0; c < kChannels; ++c)
        out[x * kChannels + c] = acc[c] / weight;
    }
  }

  void runBox(const double* in, double* out, int len, std::vector<double>& prefix) const
  {
    prefix.assign(static_cast<std::size_t>(len + 1) * kChannels, 0.0);
    for (int x = 0; x < len; ++x)
      for (int c = 0; c < kChannels; ++c)
        prefix[(x + 1) * kChannels + c] = prefix[x * kChannels + c] + in[x * kChannels + c];
    for (int x = 0; x < len; ++x) {
      const int lo = std::max(0, x - reach), hi = std::min(len - 1, x + reach);
      double weight = hi - lo + 1;
      double acc[kChannels];
      for (int c = 0; c < kChannels; ++c)
        acc[c] = prefix[(hi + 1) * kChannels + c] - prefix[lo * kChannels + c];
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
      for (int c = 0; c < kChannels; ++c)
        out[x * kChannels + c] = acc[c] / weight;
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

// Runs every pass along each row of a rows × len buffer, in place.
void runRows(std::vector<float>& buf, int rows, int len, const std::vector<LinePass>& passes)
{
  std::vector<double> a(static_cast<std::size_t>(len) * kChannels);
  std::vector<double> b(a.size());
  std::vector<double> prefix;
  for (int y = 0; y < rows; ++y) {
    float* row = buf.data() + static_cast<std::size_t>(y) * len * kChannels;
    std::copy(row, row + a.size(), a.begin());
    for (const LinePass& pass : passes) {
      pass.run(a.data(), b.data(), len, prefix);
      std::swap(a, b);
    }
    std::copy(a.begin(), a.end(), row);
  }
}

// rows × cols of 4-float pixels into cols × rows.
void transpose(const std::vector<float>& in, std::vector<float>& out, int rows, int cols)
{
  out.resize(in.size());
  constexpr int kTile = 32;
  for (int y0 = 0; y0 < rows; y0 += kTile)
    for (int x0 = 0; x0 < cols; x0 += kTile)
      for (int y = y0; y < std::min(rows, y0 + kTile); ++y)
        for (int x = x0; x < std::min(cols, x0 + kTile); ++x) {
          const float* s = &in[(static_cast<std::size_t>(y) * cols + x) * kChannels];
          float* d = &out[(static_cast<std::size_t>(x) * rows + y) * kChannels];
          d[0] = s[0], d[1] = s[1], d[2] = s[2], d[3] = s[3];
        }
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

  const std::vector<LinePass> passes = passesFor(radius);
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

  std::vector<float> buf(static_cast<std::size_t>(cw) * ch * kChannels, 0.0f);
  for (std::int64_t y = wy0; y < wy1; ++y) {
    const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(static_cast<int>(y)));
    float* out = &buf[(static_cast<std::size_t>(y - cy0) * cw + (wx0 - cx0)) * kChannels];
    for (std::int64_t x = wx0; x < wx1; ++x, out += kChannels) {
      const QRgb p = line[x];
      const float a = static_cast<float>(qAlpha(p));
      out[0] = qBlue(p) * a, out[1] = qGreen(p) * a, out[2] = qRed(p) * a, out[3] = a;
    }
  }

  runRows(buf, ch, cw, passes);  // along rows
  std::vector<float> columns;
  transpose(buf, columns, ch, cw);
  runRows(columns, cw, ch, passes);  // along columns

  for (std::int64_t y = wy0; y < wy1; ++y) {
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(static_cast<int>(y)));
    for (std::int64_t x = wx0; x < wx1; ++x) {
      const float* v = &columns[(static_cast<std::size_t>(x - cx0) * ch + (y - cy0)) * kChannels];
      const double a = v[3];
      if (a <= 0) {
        line[x] = qRgba(0, 0, 0, 0);
        continue;
      }
      line[x] = qRgba(toByte(v[2] / a), toByte(v[1] / a), toByte(v[0] / a), toByte(a));
    }
  }
}

}  // namespace inkory
