#pragma once
// Notices through the desktop's notification service (org.freedesktop.Notifications on
// the session bus), for desktops that have no notification area to show balloons in.
// Held by whoever shows notices (the tray icon); main thread only. Nothing here waits:
// the bus connection and every call are asynchronous, and their replies come back
// through the main thread's GLib loop, which Qt's event loop runs. A notice that finds no
// bus or no service is dropped without a word, as a balloon with no tray is; a bus that
// goes away ends the notices, never the program (see the constructor). Ending the
// notifier drops the notices still waiting for the bus; a call already sent stays sent.
// On Windows, which always has a notification area, it shows nothing.

#include "platform/notifier.h"

#include <memory>
#include <string>

namespace inkory {

class DesktopNotifier : public Notifier {
public:
  inline static constexpr int kExpireMs = 3000;
  inline static constexpr const char *kAppName = "Ostrel Inkory";
  // The freedesktop icon name of the information icon.
  inline static constexpr const char *kIconName = "dialog-information";

  // busAddress: a D-Bus address to use in place of the session bus; empty for the
  // session bus (GIO's shared connection, which this process shares with the key store;
  // its exit-on-close, which would end the process with the bus, is turned off here).
  explicit DesktopNotifier(std::string busAddress = {});
  ~DesktopNotifier() override;
  DesktopNotifier(const DesktopNotifier &) = delete;
  DesktopNotifier &operator=(const DesktopNotifier &) = delete;

  // Sends title and text (UTF-8) in the order given, the text escaped where the service
  // reads markup, so that it shows as written.
  void showNotification(const std::string &title, const std::string &text) override;

  struct State;

private:
  std::shared_ptr<State> state_;
};

}  // namespace inkory
