#include "render/view_fit.h"

#include <algorithm>
#include <cmath>

namespace inkory {

ViewFit fitImageToView(QSize image, QSize view)
{
  ViewFit fit;
  if (image.isEmpty())
    return fit;
  const double vw = std::max(0, view.width());
  const double vh = std::max(0, view.height());
  const double s = std::min({vh / image.height(), vw / image.width(), 1.0});
  fit.scale = s;
  const int w = static_cast<int>(std::nearbyint(image.width() * s));
  const int h = static_cast<int>(std::nearbyint(image.height() * s));
  fit.size = QSize(w, h);
  // Integer division truncating toward zero, as the centring has always been done.
  fit.offset = QPoint((view.width() - w) / 2, (view.height() - h) / 2);
  return fit;
}

std::optional<QPoint> mapViewToImage(QPoint p, double scale, QPoint offset)
{
  if (!(scale > 0))
    return std::nullopt;
  const double x = std::nearbyint((p.x() - offset.x()) / scale);
  const double y = std::nearbyint((p.y() - offset.y()) / scale);
  // A view point far outside the image at a tiny scale must not overflow.
  const auto clampInt = [](double v) { return static_cast<int>(std::clamp(v, double(INT32_MIN), double(INT32_MAX))); };
  return QPoint(clampInt(x), clampInt(y));
}

}  // namespace inkory
