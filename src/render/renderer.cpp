#include "render/renderer.h"

#include "render/blur.h"
#include "render/pixelate.h"
#include "render/shape_paths.h"

#include <QPainter>

#include <algorithm>
#include <cmath>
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

// The pixels that a shape lying within [x0, x1] × [y0, y1] (pixel-edge coordinates) can
// touch, clipped to `bounds`. Antialiasing only colours pixels the shape covers in part,
// so the pixels that meet the box are all; one more on each side allows for rounding in
// the rasteriser.
QRect coveringPixels(double x0, double y0, double x1, double y1, const QRect& bounds)
{
  if (bounds.isEmpty() || !(x0 <= x1) || !(y0 <= y1))
    return QRect();
  const auto clampTo = [](double v, int lo, int hi) {
    return static_cast<int>(std::clamp(v, static_cast<double>(lo), static_cast<double>(hi)));
  };
  // Floor and ceiling are exact here: nothing is rounded, only cut to whole pixels.
  const int left = clampTo(std::floor(x0) - 1, bounds.left(), bounds.right() + 1);
  const int top = clampTo(std::floor(y0) - 1, bounds.top(), bounds.bottom() + 1);
  const int right = clampTo(std::ceil(x1) + 1, bounds.left(), bounds.right() + 1);  // exclusive
  const int bottom = clampTo(std::ceil(y1) + 1, bounds.top(), bounds.bottom() + 1);
  if (left >= right || top >= bottom)
    return QRect();
  return QRect(QPoint(left, top), QPoint(right - 1, bottom - 1));
}

// An outline through the centres of two pixels with pen width w, as drawn by
// rectangleOutlinePath and ellipseOutlinePath.
QRect outlineReach(double ax, double ay, double bx, double by, double w, const QRect& bounds)
{
  const double h = w / 2;
  return coveringPixels(std::min(ax, bx) + 0.5 - h, std::min(ay, by) + 0.5 - h, std::max(ax, bx) + 0.5 + h,
                        std::max(ay, by) + 0.5 + h, bounds);
}

}  // namespace

QRect layerReach(const LayerEx& layer, const EditorSettings& settings, const QRect& bounds)
{
  if (layer.tool == atNone || bounds.isEmpty())
    return QRect();
  const LayerRect r = layer.rect.normalized();
  if (layer.tool == atArrow) {
    if (layer.rect.left == layer.rect.right && layer.rect.top == layer.rect.bottom)
      return QRect();
  } else if (r.left == r.right || r.top == r.bottom) {
    return QRect();
  }
  const double pen = settings.strokeWidth();
  switch (layer.tool) {
  case atRect:
  case atCircle:
    if (pen <= 0)
      return QRect();
    return outlineReach(r.left, r.top, r.right, r.bottom, pen, bounds);
  case atArrow: {
    if (pen <= 0)
      return QRect();
    // The head's arms end twice the pen back from the tip and twice the pen to each side;
    // on an arrow shorter than that they reach behind its start, so they count apart.
    const QPointF from = pixelCentre(layer.rect.left, layer.rect.top);
    const QPointF to = pixelCentre(layer.rect.right, layer.rect.bottom);
    const QPointF d = to - from;
    const double len = std::hypot(d.x(), d.y());
    const QPointF u = d / len, n(-u.y(), u.x());
    const QPointF arm1 = to - 2 * pen * u + 2 * pen * n, arm2 = to - 2 * pen * u - 2 * pen * n;
    const double h = pen / 2;
    return coveringPixels(std::min({from.x(), to.x(), arm1.x(), arm2.x()}) - h,
                          std::min({from.y(), to.y(), arm1.y(), arm2.y()}) - h,
                          std::max({from.x(), to.x(), arm1.x(), arm2.x()}) + h,
                          std::max({from.y(), to.y(), arm1.y(), arm2.y()}) + h, bounds);
  }
  case atBlur:
  case atPixelate:
  case atColor: {
    // Right and bottom exclusive, as the region tools read and write them.
    const std::int64_t x0 = std::max<std::int64_t>(r.left, bounds.left());
    const std::int64_t y0 = std::max<std::int64_t>(r.top, bounds.top());
    const std::int64_t x1 = std::min<std::int64_t>(r.right, std::int64_t(bounds.right()) + 1);
    const std::int64_t y1 = std::min<std::int64_t>(r.bottom, std::int64_t(bounds.bottom()) + 1);
    if (x0 >= x1 || y0 >= y1)
      return QRect();
    return QRect(QPoint(int(x0), int(y0)), QPoint(int(x1 - 1), int(y1 - 1)));
  }
  case atNone:
    break;
  }
  return QRect();
}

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
      fillAntialiased(target, rectangleOutlinePath(pixelCentre(r.left, r.top), pixelCentre(r.right, r.bottom), pen),
                      settings.drawColor);
    break;
  case atCircle:
    if (pen > 0)
      fillAntialiased(target, ellipseOutlinePath(pixelCentre(r.left, r.top), pixelCentre(r.right, r.bottom), pen),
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
  fillAntialiased(view, rectangleOutlinePath(pixelCentre(from.x(), from.y()), pixelCentre(to.x(), to.y()), width),
                  color);
}

QRect selectionFrameReach(QPoint from, QPoint to, int width, const QRect& bounds)
{
  if (width <= 0)
    return QRect();
  return outlineReach(from.x(), from.y(), to.x(), to.y(), width, bounds);
}

QRect stretchedRect(const QRect& sourceRect, QSize sourceSize, const QRect& target)
{
  if (sourceRect.isEmpty() || sourceSize.isEmpty() || target.isEmpty())
    return QRect();
  const std::int64_t sw = sourceSize.width(), sh = sourceSize.height();
  const std::int64_t tw = target.width(), th = target.height();
  // Destination column dx takes source column floor((dx + 0.5) · sw / tw); those that
  // land in [x0, x1] lie within [x0 · tw / sw − 1, (x1 + 1) · tw / sw + 1].
  const auto span = [](std::int64_t a0, std::int64_t a1, std::int64_t s, std::int64_t t) {
    return std::pair<std::int64_t, std::int64_t>(a0 * t / s - 1, (a1 + 1) * t / s + 1);
  };
  const auto [dx0, dx1] = span(std::max(0, sourceRect.left()), sourceRect.right(), sw, tw);
  const auto [dy0, dy1] = span(std::max(0, sourceRect.top()), sourceRect.bottom(), sh, th);
  const std::int64_t left = std::max<std::int64_t>(dx0, 0), right = std::min(dx1, tw - 1);
  const std::int64_t top = std::max<std::int64_t>(dy0, 0), bottom = std::min(dy1, th - 1);
  if (left > right || top > bottom)
    return QRect();
  return QRect(QPoint(int(left), int(top)), QPoint(int(right), int(bottom))).translated(target.topLeft());
}

void stretchBlend(const QImage& source, QImage& dest, const QRect& target)
{
  stretchBlend(source, dest, target, dest.rect());
}

void stretchBlend(const QImage& sourceIn, QImage& dest, const QRect& target, const QRect& clip)
{
  if (sourceIn.isNull() || dest.isNull() || target.isEmpty() || clip.isEmpty())
    return;
  const QImage source =
      sourceIn.format() == QImage::Format_ARGB32 ? sourceIn : sourceIn.convertToFormat(QImage::Format_ARGB32);
  if (dest.depth() != 32)
    dest = dest.convertToFormat(QImage::Format_RGB32);
  const QRect area = target.intersected(dest.rect()).intersected(clip);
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
