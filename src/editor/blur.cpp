#include "editor/blur.h"

namespace inkory {

void blurRegion(QImage& image, const LayerRect& region, int radius)
{
  (void)image; (void)region; (void)radius;
}

}  // namespace inkory
