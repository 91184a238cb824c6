#include "app/program.h"
#include "app/startup.h"
#include "identity/network.h"
#include "ui/welcome_form.h"

#include <QApplication>
#include <QByteArray>

#include <functional>

int main(int argc, char **argv)
{
  inkory::Network::globalInit();  // before any thread: the HTTP and TLS libraries
  inkory::prepareProcess();
  QApplication app(argc, argv);
  inkory::configureApplication(app);

  // For tools/screenshot.sh only: INKORY_SCREENSHOT_WINDOW=welcome shows the welcome
  // window by itself (its sign-in picture does nothing there), without the document and
  // the Share click a user needs to reach it. Any other value, or none, starts the
  // program as usual.
  const QByteArray screenshotWindow = qgetenv("INKORY_SCREENSHOT_WINDOW");
  if (screenshotWindow == "welcome") {
    inkory::WelcomeForm welcome{std::function<void()>()};
    welcome.exec();
    return 0;
  }

  return inkory::runProgram(app);
}
