#pragma once
// Renders one annotation into a picture of the image's size, with the settings of the
// moment. Pixel coordinates name pixel centres; anything outside the target is clipped.

#include "render/annotation.h"
#include "render/editor_settings.h"

#include <QColor>
#include <QImage>
#include <QPoint>
#include <QRect>

namespace inkory {

// Draws the annotation into `target` (ARGB32). Draws nothing for atNone, for an empty
// normalized rectangle (all tools but the arrow) and for an arrow whose ends coincide.
void drawLayer(const LayerEx& layer, QImage& target, const EditorSettings& settings);

// The frame shown while a region tool is dragged, in view coordinates.
void drawSelectionFrame(QImage& view, QPoint from, QPoint to, const QColor& color, int width);

// Nearest-neighbour stretch of `source` onto `dest` at `target` (each destination pixel
// takes the source pixel under its centre), blended over what is there by alpha.
void stretchBlend(const QImage& source, QImage& dest, const QRect& target);

}  // namespace inkory
