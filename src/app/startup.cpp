#include "app/startup.h"

#include "platform/private_data_folder.h"
#include "sharing/kx_settings.h"

#include <QApplication>
#include <QDir>
#include <QIcon>
#include <QStandardPaths>

namespace inkory {

void prepareProcess()
{
  // Read by the sharing engine when it builds sign-in requests and share links.
  setProcessKXSettings(kxSettingsFromEnvironment());
  qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
}

void configureApplication(QApplication &app)
{
  // No display name: Qt would add it to every window title the window manager shows
  // ("Open file — Ostrel Inkory"). Each window and box names itself.
  app.setOrganizationName(QStringLiteral("Ostrel"));
  app.setApplicationName(QStringLiteral("Inkory"));
  // The folder holds the sign-in: it and Ostrel above it owner-only, as the files in it.
  // A folder that breaks that rule is left alone by the state file's work, and said on
  // standard error by the manager's report (once at start, once per sign-in try). The
  // executable's folder, used when the system names no data folder, is only created.
  if (QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation).isEmpty())
    QDir().mkpath(configFolder());
  else
    PrivateDataFolder(configFolder().toStdString(), PrivateDataFolder::Open::create, kProgramDataLevels);

  QIcon icon;
  for (int size : {16, 32, 48, 64, 128, 256})
    icon.addFile(QStringLiteral(":/pictures/app/ostrelinkory_%1.png").arg(size), QSize(size, size));
  app.setWindowIcon(icon);
}

QString configFolder()
{
  QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
  if (base.isEmpty())
    base = QCoreApplication::applicationDirPath();
  QString folder =
      QDir(base).filePath(QCoreApplication::organizationName() + u'/' + QCoreApplication::applicationName());
  return QDir::toNativeSeparators(folder + u'/');
}

}  // namespace inkory
