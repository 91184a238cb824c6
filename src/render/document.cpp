#include "render/document.h"

#include "render/renderer.h"
#include "render/view_fit.h"

#include <cstring>

namespace inkory {

namespace {

const QColor kViewSurround(237, 237, 237);

}  // namespace

Document::Document(EditorSettings s) : settings(std::move(s)) {}

void Document::openImage(const QImage& loaded)
{
  image_ = loaded.convertToFormat(QImage::Format_ARGB32);
  settings.sizeFactor = EditorSettings::sizeFactorForWidth(image_.width());
  baseImage_ = QImage();
  workImage_ = QImage();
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
}

void Document::updateWorkImage()
{
  if (!hasImage())
    return;
  ensureBaseImage();
  // Reuse the working buffer: a drag step on a large image must not allocate.
  if (workImage_.size() != baseImage_.size() || workImage_.format() != QImage::Format_ARGB32 ||
      !workImage_.isDetached())
    workImage_ = QImage(baseImage_.size(), QImage::Format_ARGB32);
  std::memcpy(workImage_.bits(), baseImage_.constBits(),
              static_cast<std::size_t>(baseImage_.sizeInBytes()));
  if (currentLayer && viewScale_ != 0)
    drawLayer(*currentLayer, workImage_, settings);
}

void Document::adoptWorkImageAsBase()
{
  if (workImage_.isNull())
    return;
  baseImage_ = workImage_;  // shared until the next drag step writes the working image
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
      drawLayer(*currentLayer, workImage_, settings);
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
  if (!view.isNull())
    view.fill(kViewSurround);
  updateWorkImage();
  if (view.isNull())
    return;
  stretchBlend(workImage_, view, fit.target());
  if (dragging && currentLayer && isRegionTool(currentLayer->tool))
    drawSelectionFrame(view, dragStart, dragCurrent, settings.selectionColor,
                       settings.selectionFrameWidth);
}

std::optional<QPoint> Document::mapToImage(QPoint viewPoint) const
{
  return mapViewToImage(viewPoint, viewScale_, viewOffset_);
}

}  // namespace inkory
