#pragma once
// Watches the pointer for a drag onto the notification-area icon: a timer on the main
// thread samples the icon's rectangle, the pointer and the buttons every 10 ms, feeds a
// TrayDragTracker and reports each change. Lives on the main thread, owned by the icon
// (its QObject parent); every report is made on the main thread, and none after
// stop() or destruction.

#include "ui/tray_drag_tracker.h"

#include <QObject>
#include <QTimer>

#include <functional>

namespace inkory {

// Where the samples come from; the icon fills it from Qt and the platform seam, tests
// from a script.
struct TrayDropProbe {
  std::function<TrayRect()> iconRect;    // all zeros when the system cannot tell
  std::function<TrayPoint()> cursorPos;  // screen position
  std::function<bool()> buttonDown;      // left or right button held
};

class TrayDropMonitor : public QObject {
  Q_OBJECT
public:
  // sender = the monitor; accept starts true and may be changed by the handler.
  using DragOverEvent = std::function<void(TrayDropMonitor &sender, int x, int y, DragState state, bool &accept)>;

  inline static constexpr int kIntervalMs = 10;

  // Starts sampling at once.
  TrayDropMonitor(TrayDropProbe probe, QObject *parent);

  DragOverEvent onDragOver;

  // One sample: reports a change to onDragOver when it is set.
  void check();

  // Stops sampling and forgets onDragOver; nothing more is reported.
  void stop();
  bool running() const { return timer_.isActive(); }

private:
  TrayDropProbe probe_;
  TrayDragTracker tracker_;
  QTimer timer_;
};

}  // namespace inkory
