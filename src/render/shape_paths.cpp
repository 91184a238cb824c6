#include "render/shape_paths.h"

#include <QPainterPathStroker>
#include <QPolygonF>

#include <algorithm>
#include <cmath>

namespace inkory {

namespace {

// The pen of the shape tools: round ends, bevelled joins.
QPainterPath strokeRound(const QPainterPath& centreLine, double width)
{
  QPainterPathStroker pen;
  pen.setWidth(width);
  pen.setCapStyle(Qt::RoundCap);
  pen.setJoinStyle(Qt::BevelJoin);
  return pen.createStroke(centreLine);
}

}  // namespace

QPainterPath rectangleOutlinePath(QPointF a, QPointF b, double w)
{
  const double x0 = std::min(a.x(), b.x()), x1 = std::max(a.x(), b.x());
  const double y0 = std::min(a.y(), b.y()), y1 = std::max(a.y(), b.y());
  const double h = w / 2;
  // The bevel touches the circle of radius h around the corner point, so each cut leg is
  // (2 − √2)·h long; a plain stroker's bevel would cut a full h off each side.
  const double c = (2 - std::sqrt(2.0)) * h;
  const double l = x0 - h, t = y0 - h, r = x1 + h, bo = y1 + h;
  QPainterPath path;
  path.setFillRule(Qt::OddEvenFill);
  path.addPolygon(QPolygonF({{l + c, t},
                             {r - c, t},
                             {r, t + c},
                             {r, bo - c},
                             {r - c, bo},
                             {l + c, bo},
                             {l, bo - c},
                             {l, t + c},
                             {l + c, t}}));
  path.closeSubpath();
  if (x1 - x0 > w && y1 - y0 > w)
    path.addRect(QRectF(QPointF(x0 + h, y0 + h), QPointF(x1 - h, y1 - h)));
  return path;
}

QPainterPath ellipseOutlinePath(QPointF a, QPointF b, double w)
{
  QPainterPath ellipse;
  ellipse.addEllipse(QRectF(a, b).normalized());
  QPainterPath outline = strokeRound(ellipse, w);
  outline.setFillRule(Qt::WindingFill);
  return outline;
}

QPainterPath arrowPath(QPointF from, QPointF to, double w)
{
  const QPointF d = to - from;
  const double len = std::hypot(d.x(), d.y());
  if (len == 0)
    return QPainterPath();
  const QPointF u = d / len;
  const QPointF n(-u.y(), u.x());
  const double h = w / 2;

  // The chevron: two strokes meeting at the tip, each 2w back and 2w out.
  QPainterPath head;
  head.moveTo(to - 2 * w * u + 2 * w * n);
  head.lineTo(to);
  head.lineTo(to - 2 * w * u - 2 * w * n);
  QPainterPath outline = strokeRound(head, w);

  // The shaft stops half a pen short so that its round end stays inside the head's tip.
  if (len > h) {
    QPainterPath shaft;
    shaft.moveTo(from);
    shaft.lineTo(to - h * u);
    outline = strokeRound(shaft, w).united(outline);
  }
  outline.setFillRule(Qt::WindingFill);
  return outline;
}

}  // namespace inkory
