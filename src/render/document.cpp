#include "render/document.h"

#include "render/renderer.h"
#include "render/view_fit.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace inkory {

namespace {

const QColor kViewSurround(237, 237, 237);

// Copies the pixels of `area` (inside both images, same size and 32-bit format).
void copyPixels(const QImage& from, QImage& to, const QRect& area)
{
  const std::size_t bytes = static_cast<std::size_t>(area.width()) * 4;
  for (int y = area.top(); y <= area.bottom(); ++y)
    std::memcpy(reinterpret_cast<QRgb*>(to.scanLine(y)) + area.left(),
                reinterpret_cast<const QRgb*>(from.constScanLine(y)) + area.left(), bytes);
}

// Fills `area` of a 32-bit picture with one colour.
void fillPixels(QImage& image, const QRect& area, QRgb color)
{
  for (int y = area.top(); y <= area.bottom(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    std::fill(line + area.left(), line + area.right() + 1, color);
  }
}

}  // namespace

Document::Document(EditorSettings s) : settings(std::move(s)) {}

void Document::openImage(const QImage& loaded)
{
  image_ = loaded.convertToFormat(QImage::Format_ARGB32);
  settings.sizeFactor = EditorSettings::sizeFactorForWidth(image_.width());
  baseImage_ = QImage();
  workImage_ = QImage();
  workMatchesBase_ = false;
  drawnReach_ = QRect();
  viewKey_ = 0;
  unshownDamage_ = QRegion();
  layers.clear();
  undoneLayers.clear();
  currentLayer.reset();
  dragging = false;
  touch();
}

void Document::ensureBaseImage()
{
  if (!hasImage() || !baseImage_.isNull())
    return;
  QImage base = image_.copy();
  // Committed annotations are drawn whatever the view scale: a redraw in a view with no
  // area (scale 0) must not leave them out of the flattened image.
  for (const LayerEx& layer : layers)
    drawLayer(layer, base, settings);
  baseImage_ = std::move(base);
  workMatchesBase_ = false;
}

QRegion Document::updateWorkImage()
{
  if (!hasImage())
    return QRegion();
  ensureBaseImage();
  const QRect whole = baseImage_.rect();
  QRegion damage;
  // The working buffer is reused: a drag step on a large image must not allocate.
  const bool ownBuffer =
      workImage_.size() == baseImage_.size() && workImage_.format() == QImage::Format_ARGB32 && workImage_.isDetached();
  if (!ownBuffer || !workMatchesBase_) {
    if (!ownBuffer)
      workImage_ = QImage(baseImage_.size(), QImage::Format_ARGB32);
    std::memcpy(workImage_.bits(), baseImage_.constBits(), static_cast<std::size_t>(baseImage_.sizeInBytes()));
    workMatchesBase_ = true;
    damage = whole;
  } else {
    // Outside what the last annotation reached the working image still equals the
    // flattened one; the current annotation's reach is restored too, so that a region
    // tool reads flattened pixels only.
    damage = drawnReach_;
    if (currentLayer && viewScale_ != 0)
      damage |= layerReach(*currentLayer, settings, whole);
    for (const QRect& r : damage)
      copyPixels(baseImage_, workImage_, r);
  }
  drawnReach_ = QRect();
  damage |= drawCurrentLayer(false);
  noteUnshown(damage);
  return damage;
}

QRect Document::drawCurrentLayer(bool always)
{
  if (!currentLayer || (viewScale_ == 0 && !always))
    return QRect();
  const QRect reach = layerReach(*currentLayer, settings, workImage_.rect());
  drawLayer(*currentLayer, workImage_, settings);
  drawnReach_ = drawnReach_.united(reach);
  noteUnshown(reach);
  return reach;
}

void Document::noteUnshown(const QRegion& damage)
{
  unshownDamage_ |= damage;
  // Commits made while nothing is painted would otherwise pile up rectangles.
  if (unshownDamage_.rectCount() > 64)
    unshownDamage_ = unshownDamage_.boundingRect();
}

void Document::adoptWorkImageAsBase()
{
  if (workImage_.isNull())
    return;
  if (workMatchesBase_ && baseImage_.size() == workImage_.size()) {
    // Only the last annotation's reach differs. A share still holding the flattened image
    // keeps its own copy: the write below detaches it.
    if (!drawnReach_.isEmpty())
      copyPixels(workImage_, baseImage_, drawnReach_);
  } else {
    baseImage_ = workImage_.copy();
    workMatchesBase_ = true;
  }
  drawnReach_ = QRect();
}

void Document::commitCurrentLayer()
{
  if (!currentLayer)
    return;
  if (hasImage()) {
    updateWorkImage();
    // The annotation is being committed, so it belongs in the flattened image even when
    // the view has no area at this moment.
    if (viewScale_ == 0)
      drawCurrentLayer(true);
  }
  layers.push_back(*currentLayer);
  currentLayer.reset();
  dragging = false;
  touch();
  adoptWorkImageAsBase();
}

void Document::redraw(QImage& view)
{
  if (!hasImage())
    return;
  const ViewFit fit = fitImageToView(image_.size(), view.size());
  viewScale_ = fit.scale;
  viewOffset_ = fit.offset;
  // The picture we drew last, unwritten since, holds everything outside what changed.
  const bool kept = !view.isNull() && viewKey_ != 0 && view.cacheKey() == viewKey_ && view.depth() == 32;
  updateWorkImage();
  const QRegion imageDamage = std::exchange(unshownDamage_, QRegion());
  if (view.isNull()) {
    viewKey_ = 0;
    return;
  }
  const bool frame = dragging && currentLayer && isRegionTool(currentLayer->tool);
  const QRect newFrame =
      frame ? selectionFrameReach(dragStart, dragCurrent, settings.selectionFrameWidth, view.rect()) : QRect();
  if (kept) {
    QRegion viewDamage = QRegion(frameReach_) | newFrame;
    for (const QRect& r : imageDamage)
      viewDamage |= stretchedRect(r, workImage_.size(), fit.target());
    const QRgb surround = kViewSurround.rgba();
    for (const QRect& r : viewDamage) {
      fillPixels(view, r, surround);
      stretchBlend(workImage_, view, fit.target(), r);
    }
  } else {
    view.fill(kViewSurround);
    stretchBlend(workImage_, view, fit.target());
  }
  // The frame is drawn last and only over pixels just drawn again: its reach is damage.
  if (frame)
    drawSelectionFrame(view, dragStart, dragCurrent, settings.selectionColor, settings.selectionFrameWidth);
  frameReach_ = newFrame;
  viewKey_ = view.cacheKey();
}

std::optional<QPoint> Document::mapToImage(QPoint viewPoint) const
{
  return mapViewToImage(viewPoint, viewScale_, viewOffset_);
}

}  // namespace inkory
