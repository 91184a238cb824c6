#pragma once
// Pixelation of a rectangular region: box averages of ceil(W/B) × ceil(H/B) cells,
// repeated in blocks of B pixels centred on the region.
//
// Threads: any thread may call; a large region is shared out on the render pool (see
// render_pool.h) and the call returns when it is done. Two calls must not work on the
// same image at once.

#include "render/annotation.h"

#include <QImage>

namespace inkory {

// Pixelates `region` (normalized, right and bottom exclusive) of `image` in place with
// block `block`; a block below 1 changes nothing. Parts of the region outside the image
// count as transparent pixels.
void pixelateRegion(QImage& image, const LayerRect& region, int block);

}  // namespace inkory
