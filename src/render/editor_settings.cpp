/*
 * Turns the chosen settings into render values: a stroke width by size, a blur radius and pixel
 * block scaled by the size factor, and the size factor from an image width.
 */
#include "render/editor_settings.h"

#include <algorithm>
#include <cmath>

namespace inkory {

std::int32_t EditorSettings::strokeWidth() const
{
  switch (strokeSize) {
  case StrokeSize::Small:
    return strokeSmall;
  case StrokeSize::Large:
    return strokeLarge;
  case StrokeSize::Medium:
    break;
  }
  // Medium and any value outside the enum get the medium width.
  return strokeMedium;
}

std::int32_t EditorSettings::blurRadius() const
{
  std::int64_t base = blurMedium;
  if (blurDepth == BlurDepth::Low)
    base = blurLow;
  else if (blurDepth == BlurDepth::High)
    base = blurHigh;
  // The product is taken in 64 bits, so it cannot overflow before the clamp.
  const std::int64_t r = base * sizeFactor;
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(r, 1, INT32_MAX));
}

std::int32_t EditorSettings::pixelBlock() const
{
  const std::int64_t b = static_cast<std::int64_t>(pixelSize) * sizeFactor;
  // Zero or negative blocks pass through unclamped.
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(b, INT32_MIN, INT32_MAX));
}

std::int32_t EditorSettings::sizeFactorForWidth(std::int32_t width)
{
  // Under the default rounding mode, width 450 gives 1.5, rounded to 2; width 750 gives 2.5, also
  // 2; widths up to 150 give 0.
  return static_cast<std::int32_t>(std::nearbyint(static_cast<double>(width) / 300.0));
}

}  // namespace inkory
