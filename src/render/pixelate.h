#pragma once
// Pixelation of a rectangular region: box averages of ceil(W/B) × ceil(H/B) cells,
// repeated in blocks of B pixels centred on the region.

#include "render/annotation.h"

#include <QImage>

namespace inkory {

// Pixelates `region` (normalized, right and bottom exclusive) of `image` in place with
// block `block`; a block below 1 changes nothing. Parts of the region outside the image
// count as transparent pixels.
void pixelateRegion(QImage& image, const LayerRect& region, int block);

}  // namespace inkory
