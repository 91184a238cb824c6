#pragma once
// Where the program hands a web address to the user's default browser (the About window's
// legal page, the sign-in page). One opener serves the process: Qt's desktop services
// unless another one is installed (tests install a recording one, so that no browser ever
// starts). Installing and asking are thread-safe; the Qt opener itself is called on the
// main thread.

#include <memory>
#include <string>

namespace inkory {

class UrlOpener {
public:
  virtual ~UrlOpener() = default;
  // Asks the system to show url; false when the address is not valid or nothing took it.
  virtual bool openUrl(const std::string &url) = 0;
};

// QDesktopServices::openUrl: the browser registered for the address's scheme.
class QtUrlOpener final : public UrlOpener {
public:
  bool openUrl(const std::string &url) override;
};

// Replaces the process's opener; nullptr restores the Qt one.
void installUrlOpener(std::shared_ptr<UrlOpener> opener);
// The opener in force (never null).
std::shared_ptr<UrlOpener> urlOpener();
// urlOpener()->openUrl(url).
bool openUrl(const std::string &url);

}  // namespace inkory
