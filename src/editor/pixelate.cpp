/*
 * Holds pixelateRegion, whose inputs are an image, a layer region and a block size.
 */
#include "editor/pixelate.h"

namespace inkory {

void pixelateRegion(QImage& image, const LayerRect& region, int block)
{
  (void)image; (void)region; (void)block;
}

}  // namespace inkory
