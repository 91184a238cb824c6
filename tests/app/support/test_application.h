#pragma once
// The one QApplication of the app tests' process (offscreen), made on first use.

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

}  // namespace inkory::test
