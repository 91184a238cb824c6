/*
 * Reads the primary screen's logical dots per inch, rounded by lrint (120.4 gives 120), or 96
 * without a QGuiApplication or screen.
 */
#include "platform/screen_density.h"

#include <QGuiApplication>
#include <QScreen>

#include <cmath>

namespace inkory {

int QtScreenDensity::pixelsPerInch() const
{
  if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
    return 96;
  const QScreen* screen = QGuiApplication::primaryScreen();
  if (!screen)
    return 96;
  return static_cast<int>(std::lrint(screen->logicalDotsPerInch()));
}

}  // namespace inkory
