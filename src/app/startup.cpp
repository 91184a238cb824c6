#include "app/startup.h"

#include <QApplication>
#include <QDir>
#include <QIcon>
#include <QStandardPaths>

namespace inkory {
namespace {

WebOrigins g_webOrigins;

}  // namespace

WebOrigins webOriginsFromSettings()
{
  QString origin = qEnvironmentVariable("INKORY_WEB_ORIGIN", QStringLiteral(INKORY_WEB_ORIGIN));
  while (origin.endsWith(u'/'))
    origin.chop(1);
  return {origin, origin + QStringLiteral("/redirect"), origin + QStringLiteral("/manifest.json")};
}

const WebOrigins &processWebOrigins()
{
  return g_webOrigins;
}

void prepareProcess()
{
  // Read by the sharing engine when it builds a sign-in request.
  g_webOrigins = webOriginsFromSettings();
  qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
}

void configureApplication(QApplication &app)
{
  app.setApplicationDisplayName(QStringLiteral("Ostrel Inkory"));
  app.setOrganizationName(QStringLiteral("Ostrel"));
  app.setApplicationName(QStringLiteral("Inkory"));
  QDir().mkpath(configFolder());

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
  QString folder = QDir(base).filePath(QCoreApplication::organizationName() + u'/' + QCoreApplication::applicationName());
  return QDir::toNativeSeparators(folder + u'/');
}

}  // namespace inkory
