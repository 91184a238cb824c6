// Windows always has a notification area, so the tray icon's balloons reach the user and
// nothing is sent anywhere else.
#include "platform/desktop_notifier.h"

namespace inkory {

struct DesktopNotifier::State {};

DesktopNotifier::DesktopNotifier(std::string) {}

DesktopNotifier::~DesktopNotifier() = default;

void DesktopNotifier::showNotification(const std::string &, const std::string &) {}

}  // namespace inkory
