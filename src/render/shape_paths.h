#pragma once
// Outlines of the shape tools as filled paths, in pixel-edge coordinates (a point at
// integer pixel coordinates x, y names the centre of that pixel, x + 0.5, y + 0.5).

#include <QPainterPath>
#include <QPointF>
#include <QRectF>

namespace inkory {

// Outline of a rectangle through two corner points with pen width w: outer corners
// bevelled at 45° with legs of (2 − √2) × w/2, inner corners square.
QPainterPath rectangleOutlinePath(QPointF a, QPointF b, double penWidth);
// Outline of the ellipse inscribed in the rectangle through a and b.
QPainterPath ellipseOutlinePath(QPointF a, QPointF b, double penWidth);
// Line from `from` to `to` with a round start and an open chevron head at `to`, as one
// path (line and head united, so overlaps are painted once).
QPainterPath arrowPath(QPointF from, QPointF to, double penWidth);

// A pixel coordinate turned into the point at that pixel's centre.
inline QPointF pixelCentre(double x, double y)
{
  return QPointF(x + 0.5, y + 0.5);
}

}  // namespace inkory
