#include "editor/toolbar_button.h"

#include <QMenu>
#include "editor/pointer_point.h"

#include <QMouseEvent>
#include <QPainter>

namespace inkory {

ToolbarButton::ToolbarButton(ToolbarButtonId id, QWidget* parent) : QWidget(parent), id_(id)
{
  setAttribute(Qt::WA_Hover);
}

void ToolbarButton::setDropDown(QMenu* menu, int dropDownWidth)
{
  menu_ = menu;
  dropDownWidth_ = dropDownWidth;
  // The menu takes the release and the leave of the press that opened it: its closing
  // ends the press.
  connect(menu, &QMenu::aboutToHide, this, [this] {
    pressedOnBody_ = false;
    emit released();
  });
}

void ToolbarButton::setFace(const QImage& face)
{
  face_ = face;
  update();
}

bool ToolbarButton::onArrowPart(QPoint p) const
{
  return menu_ && p.x() >= width() - dropDownWidth_;
}

void ToolbarButton::enterEvent(QEnterEvent*)
{
  // Qt tells disabled widgets about the pointer too; a disabled button keeps its look.
  if (isEnabled())
    emit hovered();
}

void ToolbarButton::leaveEvent(QEvent*)
{
  emit released();
}

void ToolbarButton::mousePressEvent(QMouseEvent* event)
{
  emit pressed();  // the pressed look follows any mouse button
  const bool left = event->button() == Qt::LeftButton;
  pressedOnBody_ = left && !onArrowPart(pointerPoint(event));
  if (left && onArrowPart(pointerPoint(event)))
    menu_->popup(mapToGlobal(QPoint(0, height())));
}

void ToolbarButton::mouseReleaseEvent(QMouseEvent* event)
{
  emit released();
  const bool click = pressedOnBody_ && event->button() == Qt::LeftButton && rect().contains(pointerPoint(event));
  pressedOnBody_ = false;
  if (click)
    emit clicked();
}

void ToolbarButton::paintEvent(QPaintEvent*)
{
  if (face_.isNull())
    return;
  QPainter p(this);
  p.drawImage(QPoint(0, 0), face_);
}

void ToolbarButton::resizeEvent(QResizeEvent*)
{
  emit needsFace();
}

void ToolbarButton::changeEvent(QEvent* event)
{
  if (event->type() == QEvent::EnabledChange)
    emit needsFace();
  QWidget::changeEvent(event);
}

}  // namespace inkory
