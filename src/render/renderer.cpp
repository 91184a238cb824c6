#include "render/renderer.h"

#include "render/blur.h"
#include "render/pixelate.h"
#include "render/shape_paths.h"

#include <QPainter>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace inkory {

namespace {

void fillAntialiased(QImage& target, const QPainterPath& path, const QColor& color)
{
  if (path.isEmpty())
    return;
  QPainter painter(&target);
  painter.setRenderHint(QPainter::Antialiasing, true);
  painter.setPen(Qt::NoPen);
  painter.fillPath(path, color);
}

// Right and bottom exclusive; replaces pixels with the colour at full opacity.
void fillOpaque(QImage& target, const LayerRect& r, const QColor& color)
{
  const std::int64_t x0 = std::max<std::int64_t>(r.left, 0);
  const std::int64_t x1 = std::min<std::int64_t>(r.right, target.width());
  const std::int64_t y0 = std::max<std::int64_t>(r.top, 0);
  const std::int64_t y1 = std::min<std::int64_t>(r.bottom, target.height());
  if (x0 >= x1 || y0 >= y1)
    return;
  const QRgb px = qRgba(color.red(), color.green(), color.blue(), 255);
  for (std::int64_t y = y0; y < y1; ++y) {
    auto* line = reinterpret_cast<QRgb*>(target.scanLine(static_cast<int>(y)));
    std::fill(line + x0, line + x1, px);
  }
}

}  // namespace

void drawLayer(const LayerEx& layer, QImage& target, const EditorSettings& settings)
{
  if (layer.tool == atNone || target.isNull())
    return;
  const LayerRect r = layer.rect.normalized();
  if (layer.tool == atArrow) {
    if (layer.rect.left == layer.rect.right && layer.rect.top == layer.rect.bottom)
      return;
  } else if (r.left == r.right || r.top == r.bottom) {
    return;
  }
  if (target.format() != QImage::Format_ARGB32)
    target = target.convertToFormat(QImage::Format_ARGB32);

  const double pen = settings.strokeWidth();
  switch (layer.tool) {
  case atRect:
    if (pen > 0)
      fillAntialiased(target,
                      rectangleOutlinePath(pixelCentre(r.left, r.top), pixelCentre(r.right, r.bottom), pen),
                      settings.drawColor);
    break;
  case atCircle:
    if (pen > 0)
      fillAntialiased(target,
                      ellipseOutlinePath(pixelCentre(r.left, r.top), pixelCentre(r.right, r.bottom), pen),
                      settings.drawColor);
    break;
  case atArrow:
    // The stored points, not the normalized ones: the head belongs at the release point.
    if (pen > 0)
      fillAntialiased(target,
                      arrowPath(pixelCentre(layer.rect.left, layer.rect.top),
                                pixelCentre(layer.rect.right, layer.rect.bottom), pen),
                      settings.drawColor);
    break;
  case atBlur:
    blurRegion(target, r, settings.blurRadius());
    break;
  case atPixelate:
    pixelateRegion(target, r, settings.pixelBlock());
    break;
  case atColor:
    fillOpaque(target, r, settings.fillColor);
    break;
  case atNone:
    break;
  }
}

void drawSelectionFrame(QImage& view, QPoint from, QPoint to, const QColor& color, int width)
{
  if (view.isNull() || width <= 0)
    return;
  fillAntialiased(view,
                  rectangleOutlinePath(pixelCentre(from.x(), from.y()), pixelCentre(to.x(), to.y()), width),
                  color);
}

void stretchBlend(const QImage& sourceIn, QImage& dest, const QRect& target)
{
  if (sourceIn.isNull() || dest.isNull() || target.isEmpty())
    return;
  const QImage source = sourceIn.format() == QImage::Format_ARGB32
                            ? sourceIn
                            : sourceIn.convertToFormat(QImage::Format_ARGB32);
  if (dest.depth() != 32)
    dest = dest.convertToFormat(QImage::Format_RGB32);
  const QRect area = target.intersected(dest.rect());
  if (area.isEmpty())
    return;
  const std::int64_t sw = source.width(), sh = source.height();
  const std::int64_t tw = target.width(), th = target.height();
  // Source column under each destination column's centre: floor((x + 0.5) · sw / tw).
  std::vector<int> columns(static_cast<std::size_t>(area.width()));
  for (int x = area.left(); x <= area.right(); ++x) {
    const std::int64_t dx = x - target.left();
    columns[static_cast<std::size_t>(x - area.left())] =
        static_cast<int>(std::min<std::int64_t>((2 * dx + 1) * sw / (2 * tw), sw - 1));
  }
  for (int y = area.top(); y <= area.bottom(); ++y) {
    const std::int64_t dy = y - target.top();
    const int sy = static_cast<int>(std::min<std::int64_t>((2 * dy + 1) * sh / (2 * th), sh - 1));
    const auto* src = reinterpret_cast<const QRgb*>(source.constScanLine(sy));
    auto* out = reinterpret_cast<QRgb*>(dest.scanLine(y)) + area.left();
    for (const int sx : columns) {
      const QRgb s = src[sx];
      const int a = qAlpha(s);
      if (a == 255) {
        *out = s;
      } else if (a != 0) {
        const QRgb d = *out;
        const auto mix = [a](int sc, int dc) { return (sc * a + dc * (255 - a) + 127) / 255; };
        *out = qRgba(mix(qRed(s), qRed(d)), mix(qGreen(s), qGreen(d)), mix(qBlue(s), qBlue(d)), 255);
      }
      ++out;
    }
  }
}

}  // namespace inkory
