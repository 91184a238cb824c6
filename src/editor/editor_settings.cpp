/*
 * Builds the editor's drawing settings from the theme's colours and scaled sizes, and derives the
 * stroke width, blur radius and pixelate block from the chosen size, the chosen depth and
 * sizeFactor.
 */
#include "editor/editor_settings.h"

#include "ui/theme.h"

#include <algorithm>
#include <cmath>

namespace inkory {

EditorSettings EditorSettings::fromTheme(const KXTheme& theme)
{
  // Members not set below keep their declared defaults, including the chosen strokeSize and
  // blurDepth.
  EditorSettings s;
  s.drawColor = theme.getColor(KXColorKind::Inkory);
  s.fillColor = theme.getColor(KXColorKind::Black);
  s.selectionColor = theme.getColor(KXColorKind::Inkory);
  s.sizeFactor = 1;
  s.pixelSize = theme.scale(10);
  s.selectionFrameWidth = theme.scale(1);
  s.blurLow = theme.scale(8);
  s.blurMedium = theme.scale(20);
  s.blurHigh = theme.scale(50);
  s.strokeSmall = theme.scale(4);
  s.strokeMedium = theme.scale(8);
  s.strokeLarge = theme.scale(12);
  return s;
}

std::int32_t EditorSettings::strokeWidth() const
{
  // Medium, and any value not listed here, falls through to strokeMedium.
  switch (strokeSize) {
  case StrokeSize::Small: return strokeSmall;
  case StrokeSize::Large: return strokeLarge;
  case StrokeSize::Medium: break;
  }
  return strokeMedium;
}

std::int32_t EditorSettings::blurRadius() const
{
  std::int64_t base = blurMedium;
  if (blurDepth == BlurDepth::Low)
    base = blurLow;
  else if (blurDepth == BlurDepth::High)
    base = blurHigh;
  // The product is taken in 64 bits and clamped to at least 1, so a sizeFactor of 0 or below still
  // gives a one-pixel radius instead of zero or a negative one.
  const std::int64_t r = base * sizeFactor;
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(r, 1, INT32_MAX));
}

std::int32_t EditorSettings::pixelBlock() const
{
  // Unlike blurRadius there is no lower bound here: a sizeFactor of 0 gives a block of 0.
  const std::int64_t b = static_cast<std::int64_t>(pixelSize) * sizeFactor;
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(b, INT32_MIN, INT32_MAX));
}

std::int32_t EditorSettings::sizeFactorForWidth(std::int32_t width)
{
  // Rounds under the default rounding mode, ties to even: a width of 750 gives 2.5 and then 2, 900
  // gives 3, and any width up to 150 gives 0.
  return static_cast<std::int32_t>(std::nearbyint(static_cast<double>(width) / 300.0));
}

}  // namespace inkory
