#pragma once
// Short notices to the user outside the program's windows: the notification area's
// balloons. The main window holds one and calls it on the main thread; implementations
// own nothing of the caller's. Qt-free so that plain classes can be tested with a fake.

#include <string>

namespace inkory {

class Notifier {
public:
  virtual ~Notifier() = default;

  // Shows title and text (UTF-8) with the information icon for 3000 ms. Returns at once;
  // where the system has no notification area nothing is shown and nothing is reported.
  virtual void showNotification(const std::string &title, const std::string &text) = 0;
};

}  // namespace inkory
