#pragma once
// Pointer positions as integer view points, rounded half to even like every other
// float-to-integer conversion of the editor (QPointF::toPoint rounds halves away).

#include <QMouseEvent>
#include <QPoint>

#include <cmath>

namespace inkory {

inline QPoint pointerPoint(const QMouseEvent* event)
{
  const QPointF p = event->position();
  return QPoint(static_cast<int>(std::lrint(p.x())), static_cast<int>(std::lrint(p.y())));
}

}  // namespace inkory
