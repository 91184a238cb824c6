#pragma once
// Recognises a drag of something (files, typically) from elsewhere on the screen onto the
// notification-area icon, from nothing but samples of the icon's rectangle, the pointer's
// position and whether a mouse button is held. Plain value class, no Qt; owned by the
// drop monitor and driven on the main thread.

#include <optional>

namespace inkory {

// What a drag-over report says; the values are those callers have always compared with.
enum DragState : int { dsDragEnter = 0, dsDragLeave = 1, dsDragMove = 2 };

struct TrayPoint {
  int x = 0;
  int y = 0;
  friend bool operator==(const TrayPoint &, const TrayPoint &) = default;
};

// Screen rectangle; left and top belong to it, right and bottom do not.
struct TrayRect {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
  bool contains(TrayPoint p) const { return p.x >= left && p.x < right && p.y >= top && p.y < bottom; }
};

// A change to report: the new state and the pointer relative to the icon's top-left.
struct TrayDragReport {
  DragState state;
  int x;
  int y;
};

class TrayDragTracker {
public:
  // One sample. A drag is a button held since it went down elsewhere and a pointer that
  // has moved from there while outside the icon; it enters when the pointer then reaches
  // the icon, moves while it moves there and leaves when the pointer leaves the icon or
  // the buttons are let go. Returns the change this sample makes, or nothing.
  std::optional<TrayDragReport> check(const TrayRect &icon, TrayPoint pointer, bool buttonDown);

  DragState state() const { return state_; }

private:
  bool buttonDown_ = false;
  bool dragging_ = false;
  TrayPoint downPos_;
  TrayPoint lastPos_;
  DragState state_ = dsDragLeave;
};

}  // namespace inkory
