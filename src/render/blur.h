#pragma once
// Fast radial blur of a rectangular region of an image, over the region's own pixels:
// nothing beyond the region takes part, colour is averaged weighted by alpha and alpha
// plainly. Below radius 10 one triangle-weighted pass summed in whole numbers, so that
// an average that is exactly a half rounds to even; from 10 up four box passes.
//
// Threads: any thread may call; a large region is shared out on the render pool (see
// render_pool.h) and the call returns when it is done. Two calls must not work on the
// same image at once.

#include "render/annotation.h"

#include <QImage>

namespace inkory {

// Blurs `region` (normalized, right and bottom exclusive) of `image` in place. Parts of
// the region outside the image count as transparent pixels. A null image or a radius
// below 1 changes nothing; radii above 65536 blur as 65536.
void blurRegion(QImage& image, const LayerRect& region, int radius);

}  // namespace inkory
