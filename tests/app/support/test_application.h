#pragma once
// The one QApplication of the app tests' process (offscreen), made on first use, and the
// program's main window among its windows. Main thread only.

#include "editor/main_window.h"

#include <QApplication>

namespace inkory::test {

inline QApplication &testApplication()
{
  static int argc = 1;
  static char name[] = "inkory_app_tests";
  static char *argv[] = {name, nullptr};
  static QApplication *app = qApp ? qobject_cast<QApplication *>(qApp) : new QApplication(argc, argv);
  return *app;
}

// The program's main window once it shows; null before.
inline MainWindow *shownMainWindow()
{
  for (QWidget *widget : QApplication::topLevelWidgets())
    if (auto *window = qobject_cast<MainWindow *>(widget); window && window->isVisible())
      return window;
  return nullptr;
}

}  // namespace inkory::test
