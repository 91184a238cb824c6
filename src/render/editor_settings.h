#pragma once
// The settings a render reads at the moment it runs: pen colour, stroke size, blur depth,
// the size factor of the open image and the scaled base values fixed at window set-up.
// Plain values: whoever owns the look (the editor, from its theme) fills them in, so the
// renderer never reads a theme or a widget.

#include <QColor>

#include <cstdint>

namespace inkory {

enum class StrokeSize { Small, Medium, Large };
enum class BlurDepth { Low, Medium, High };

struct EditorSettings {
  QColor drawColor;       // pen of rectangles, ellipses and arrows
  QColor fillColor;       // the Fill tool, drawn fully opaque
  QColor selectionColor;  // frame shown while a region tool is dragged

  std::int32_t sizeFactor = 1;  // grows blur radius and pixel block with the image width
  std::int32_t pixelSize = 10;
  std::int32_t selectionFrameWidth = 1;
  std::int32_t blurLow = 8;
  std::int32_t blurMedium = 20;
  std::int32_t blurHigh = 50;
  std::int32_t strokeSmall = 4;
  std::int32_t strokeMedium = 8;
  std::int32_t strokeLarge = 12;

  StrokeSize strokeSize = StrokeSize::Medium;
  BlurDepth blurDepth = BlurDepth::Medium;

  // Pen width of the shape tools; the size factor does not apply.
  std::int32_t strokeWidth() const;
  // Radius of the chosen depth times the size factor, at least 1.
  std::int32_t blurRadius() const;
  // Pixel block times the size factor; below 1 pixelation leaves regions unchanged.
  std::int32_t pixelBlock() const;

  // Size factor for an image of this width: width / 300 rounded half to even.
  static std::int32_t sizeFactorForWidth(std::int32_t width);

  friend bool operator==(const EditorSettings&, const EditorSettings&) = default;
};

}  // namespace inkory
