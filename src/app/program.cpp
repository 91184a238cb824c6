#include "app/program.h"

#include "app/program_end.h"
#include "app/share_session.h"
#include "app/startup.h"
#include "editor/main_window.h"
#include "platform/leftover_files.h"
#include "platform/main_thread.h"
#include "platform/private_files.h"
#include "platform/process_quit.h"
#include "platform/qt_main_thread.h"
#include "platform/single_instance.h"
#include "platform/url_scheme_registrar.h"
#include "sharing/kx_manager.h"
#include "sharing/kx_share_request.h"
#include "ui/tray_drop_form.h"
#include "ui/tray_icon.h"

#include <QApplication>
#include <QIcon>

#include <cstdio>
#include <memory>
#include <stdexcept>

namespace inkory {

int runProgram(QApplication &app, const std::function<void(int)> &endNow)
{
  // Before any window: a second instance hands its arguments (the sign-in answer) to
  // the first and ends without one.
  OneInstance instance(QStringLiteral("OstrelInkorySingleInstance"));
  bool firstInstance = false;
  switch (instance.start()) {
  case OneInstance::StartResult::server:
    firstInstance = true;
    break;
  case OneInstance::StartResult::client:
    // A hand-over that did not arrive is a failure, not a quiet success.
    return instance.clientPostParams() ? 0 : 1;
  case OneInstance::StartResult::notResponding:
    std::fprintf(stderr, "Ostrel Inkory is already running but does not answer: %s\n",
                 qPrintable(instance.errorString()));
    return 1;
  case OneInstance::StartResult::failed:
    // No channel: run all the same, without receiving from later instances.
    std::fprintf(stderr, "Ostrel Inkory: %s\n", qPrintable(instance.errorString()));
    break;
  }

  auto dispatcher = std::make_shared<QtMainThreadDispatcher>();
  installMainThreadDispatcher(dispatcher);

  int code = 0;
  {
    MainWindow window;
    TrayIconEx tray(&window);
    tray.setVisible(true);

    // Registered at every start, so that a moved program registers its new place. Without
    // it the browser's sign-in answer cannot come back; the program is of use all the same.
    if (!registerUrlProtocol())
      std::fprintf(stderr,
                   "Ostrel Inkory: could not register as the handler of %s: links; a sign-in in the "
                   "browser cannot return to the program\n",
                   kUrlSchemeName);

    const KXManagerContext context = defaultManagerContext(configFolder().toStdString());
    // Only the instance that holds the channel knows that no other one shares or writes
    // the sign-in meanwhile: what an earlier run's shares left in the private folder, and
    // its cut writes in the data folder, go now.
    if (firstInstance) {
      if (!context.tempFolder.empty())
        KXShareRequest::removeLeftoverTempFiles(context.tempFolder);
      removeLeftoverWriteTemporaries(context.configFolder, context.configFolderLevels);
    }
    auto manager = std::make_shared<KXManager>(KXManagerOptions{}, context);
    // The copies handed to the engine keep the document's name, in a private folder.
    ShareSession session(manager, tray, &window, copiesFolderFor(context));
    window.setShareTarget(&session);
    QObject::connect(&instance, &OneInstance::paramsReceived, &window,
                     [&session](const QStringList &params) { session.signIn().instanceParamsReceived(params); });

    // The stored sign-in is checked on a worker: the window shows at once, also while
    // the keyring waits for its unlock prompt.
    session.signIn().start();
    window.show();
    code = app.exec();
    // From here on no transfer, retry or pause of any thread waits on a hub any more.
    ProcessQuit::begin();
    window.setShareTarget(nullptr);
    QObject::disconnect(&instance, nullptr, &window, nullptr);
    // A running share ends its transfer within about a second and tells nobody.
    KXShareRequest::cancelAll();
  }
  // First the hand-over goes, so that a worker or share thread waiting in one is released
  // at once; then they get a bounded wait in all to clean up (a share removes its
  // temporary file and closes its stream) before main() returns and the HTTP and TLS
  // libraries are torn down; a thread still running then does not see that happen.
  installMainThreadDispatcher(nullptr);
  ProgramEndWaits waits = programEndWaits();
  if (endNow)
    waits.endNow = endNow;
  return endProgram(code, waits);
}

}  // namespace inkory
