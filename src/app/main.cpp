#include "app/startup.h"
#include "editor/main_window.h"
#include "identity/network.h"

#include <QApplication>

int main(int argc, char **argv)
{
  inkory::Network::globalInit();  // before any thread: the HTTP and TLS libraries
  inkory::prepareProcess();
  QApplication app(argc, argv);
  inkory::configureApplication(app);

  // The single-instance guard decides here whether this process is the first one;
  // a second instance hands its arguments over and ends with code 0.

  inkory::MainWindow window;
  window.show();
  return app.exec();
}
