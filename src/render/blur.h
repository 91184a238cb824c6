#pragma once
// Fast radial blur of a rectangular region of an image, over the region's own pixels:
// nothing beyond the region takes part, colour is averaged weighted by alpha and alpha
// plainly. Below radius 10 one triangle-weighted pass, from 10 up four box passes.

#include "render/annotation.h"

#include <QImage>

namespace inkory {

// Blurs `region` (normalized, right and bottom exclusive) of `image` in place. Parts of
// the region outside the image count as transparent pixels.
void blurRegion(QImage& image, const LayerRect& region, int radius);

}  // namespace inkory
