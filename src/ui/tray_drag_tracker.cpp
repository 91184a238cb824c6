#include "ui/tray_drag_tracker.h"

namespace inkory {

std::optional<TrayDragReport> TrayDragTracker::check(const TrayRect &icon, TrayPoint pointer, bool buttonDown)
{
  const bool inside = icon.contains(pointer);

  if (buttonDown && (!buttonDown_ || dragging_)) {
    // While dragging the "down" position follows the pointer, tick by tick.
    downPos_ = pointer;
    buttonDown_ = true;
  } else if (buttonDown) {
    // A press on the icon itself is a click, not a drag.
    dragging_ = pointer != downPos_ && !inside;
  } else {
    buttonDown_ = false;
    dragging_ = false;
  }

  const bool active = dragging_ && inside;
  std::optional<DragState> next;
  if (state_ == dsDragEnter || state_ == dsDragMove) {
    if (active && pointer != lastPos_) {
      next = dsDragMove;
      lastPos_ = pointer;
    } else if (!active) {
      next = dsDragLeave;
      lastPos_ = {};
    }
  } else if (active) {
    next = dsDragEnter;
    lastPos_ = pointer;
  }
  if (!next)
    return std::nullopt;
  state_ = *next;
  return TrayDragReport{state_, pointer.x - icon.left, pointer.y - icon.top};
}

}  // namespace inkory
