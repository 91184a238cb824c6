#pragma once
// Small pictures and pixel helpers shared by the rendering tests.

#include <QImage>
#include <QRgb>

#include <cstdint>
#include <cstdlib>
#include <functional>

namespace inkory::testing {

inline QImage filledImage(int w, int h, QRgb color)
{
  QImage img(w, h, QImage::Format_ARGB32);
  img.fill(color);
  return img;
}

// Deterministic noise: every pixel different, all opaque unless `alphaToo`.
inline QImage noiseImage(int w, int h, std::uint32_t seed, bool alphaToo = false)
{
  QImage img(w, h, QImage::Format_ARGB32);
  std::uint32_t s = seed;
  const auto next = [&s] {
    s = s * 1664525u + 1013904223u;
    return (s >> 24) & 0xFF;
  };
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int r = next(), g = next(), b = next();
      const int a = alphaToo ? static_cast<int>(next()) : 255;
      img.setPixel(x, y, qRgba(r, g, b, a));
    }
  return img;
}

inline int channelDistance(QRgb a, QRgb b)
{
  return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b)),
                   std::abs(qAlpha(a) - qAlpha(b))});
}

}  // namespace inkory::testing
