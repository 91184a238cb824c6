#pragma once
// Short notices to the user outside the program's windows: the notification area's
// balloons, or the desktop's notification service where there is no notification area
// (the tray icon, TrayIconEx, decides). The main window holds one and calls it on the
// main thread; implementations own nothing of the caller's. Qt-free so that plain classes
// can be tested with a fake.

#include <string>

namespace inkory {

class Notifier {
public:
  virtual ~Notifier() = default;

  // Shows title and text (UTF-8) with the information icon for 3000 ms. Returns at once;
  // a notice that cannot be shown is dropped, and nothing is reported.
  virtual void showNotification(const std::string &title, const std::string &text) = 0;
};

}  // namespace inkory
