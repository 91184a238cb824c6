// Linux side of the mouse-button state: Qt's view of the buttons over this program.
#include "platform/mouse_buttons.h"

#include <QGuiApplication>

namespace inkory {

bool isMouseButtonDown()
{
  if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
    return false;
  return (QGuiApplication::mouseButtons() & (Qt::LeftButton | Qt::RightButton)) != Qt::NoButton;
}

}  // namespace inkory
