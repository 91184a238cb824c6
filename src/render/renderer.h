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

// The pixels of `bounds` that drawLayer may change, so that a rebuild can stop there;
// empty when the annotation draws nothing. Rectangles and ellipses reach half a pen
// beyond their normalized rectangle, an arrow half a pen beyond its two ends and its
// head's arms (twice the pen back and out), each plus one pixel of antialiasing; the
// region tools keep exactly to their normalized rectangle.
QRect layerReach(const LayerEx& layer, const EditorSettings& settings, const QRect& bounds);

// The frame shown while a region tool is dragged, in view coordinates.
void drawSelectionFrame(QImage& view, QPoint from, QPoint to, const QColor& color, int width);
// The pixels of `bounds` that drawSelectionFrame may change; empty when it draws nothing.
QRect selectionFrameReach(QPoint from, QPoint to, int width, const QRect& bounds);

// Nearest-neighbour stretch of `source` onto `dest` at `target` (each destination pixel
// takes the source pixel under its centre), blended over what is there by alpha. Only the
// destination pixels inside `clip` are written; each gets the value a stretch of the
// whole target would give it.
void stretchBlend(const QImage& source, QImage& dest, const QRect& target);
void stretchBlend(const QImage& source, QImage& dest, const QRect& target, const QRect& clip);
// The destination pixels of such a stretch that take their value from the source pixels
// in `sourceRect` (with a pixel to spare on each side), within `target`.
QRect stretchedRect(const QRect& sourceRect, QSize sourceSize, const QRect& target);

}  // namespace inkory
