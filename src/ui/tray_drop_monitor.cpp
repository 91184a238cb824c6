/*
 * On each timer tick the monitor takes a sample from the probe, feeds it to the tracker and passes
 * any reported change to onDragOver.
 */
#include "ui/tray_drop_monitor.h"

namespace inkory {

TrayDropMonitor::TrayDropMonitor(TrayDropProbe probe, QObject *parent) : QObject(parent), probe_(std::move(probe))
{
  timer_.setInterval(kIntervalMs);
  connect(&timer_, &QTimer::timeout, this, &TrayDropMonitor::check);
  timer_.start();
}

void TrayDropMonitor::check()
{
  // An unset probe member gives a zero rectangle, which contains no point, so no drag is ever
  // reported.
  const TrayRect rect = probe_.iconRect ? probe_.iconRect() : TrayRect{};
  const TrayPoint pointer = probe_.cursorPos ? probe_.cursorPos() : TrayPoint{};
  const bool down = probe_.buttonDown && probe_.buttonDown();
  const auto report = tracker_.check(rect, pointer, down);
  if (!report || !onDragOver)
    return;
  bool accept = true;
  // A copy: the handler may stop this monitor, which clears onDragOver.
  const DragOverEvent handler = onDragOver;
  handler(*this, report->x, report->y, report->state, accept);
}

void TrayDropMonitor::stop()
{
  // Cleared before the timer stops, so a check already under way still finds no handler.
  onDragOver = nullptr;
  timer_.stop();
}

}  // namespace inkory
