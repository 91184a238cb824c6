#pragma once
// How the image sits in the drawing view: shrunk to fit (never enlarged), centred.

#include <QPoint>
#include <QRect>
#include <QSize>

#include <optional>

namespace inkory {

struct ViewFit {
  double scale = 0;  // view pixels per image pixel, at most 1
  QPoint offset;     // view position of the image's top-left corner
  QSize size;        // the image's size in the view
  QRect target() const { return QRect(offset, size); }
};

// Fit of an image into a view; scale 0 when the view has no area.
ViewFit fitImageToView(QSize image, QSize view);

// A view point in image pixels (half to even); nothing while the scale is 0, so a press
// before the first paint is never divided by zero.
std::optional<QPoint> mapViewToImage(QPoint viewPoint, double scale, QPoint offset);

}  // namespace inkory
