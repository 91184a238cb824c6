/*
 * Copies each embedded font resource to a file in a per-user folder and registers that file with
 * Qt's application font database. installFont checks the name, writes the resource bytes only when
 * the target file is absent, then adds the file to the program's fonts. The one-argument overload
 * uses the default folder and the Qt resource reader. loadFontsWith walks the resource-name table
 * in order and passes each name plus ".ttf" to an installer the caller supplies.
 */
#include "ui/font_installer.h"

#include "platform/private_files.h"
#include "sharing/kx_types.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QStandardPaths>

#include <array>

namespace inkory {
namespace {

// fontResourceName indexes this table by a KXFontKind ordinal, so its order must stay that of the
// enumeration.
constexpr std::array<const char *, kKXFontKindCount> kResourceNames = {
    "INTER-BOLD", "INTER-MEDIUM", "INTER-REGULAR", "INTER-SEMIBOLD", "NEXA BOLD", "ROBOTOCONDENSED-BOLD",
};

bool isPlainFileName(const QString &name)
{
  // Rejecting ".", "..", both separators and NUL keeps folder/name a single entry directly inside
  // folder.
  return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") && !name.contains(u'/') &&
         !name.contains(u'\\') && !name.contains(QChar(0));
}

}  // namespace

const char *fontResourceName(KXFontKind kind)
{
  const int i = static_cast<int>(kind);
  return i >= 0 && i < kKXFontKindCount ? kResourceNames[static_cast<std::size_t>(i)] : "";
}

std::optional<QByteArray> readEmbeddedFont(const QString &name)
{
  QFile file(QStringLiteral(":/fonts/") + name);
  if (!file.open(QIODevice::ReadOnly))
    return std::nullopt;
  return file.readAll();
}

QString defaultFontFolder()
{
  QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
  // With no writable data location, the fonts go beside the executable.
  if (base.isEmpty())
    base = QCoreApplication::applicationDirPath();
  return QDir(base).filePath(QString::fromStdString(getProjectVendorName()) + u'/' +
                             QString::fromStdString(getProjectApplicationName()) + QStringLiteral("/Res/Fonts"));
}

bool installFont(const QString &fileName, const QString &folder, const FontResourceReader &read)
{
  if (!isPlainFileName(fileName) || folder.isEmpty())
    return false;
  const QString path = QDir(folder).filePath(fileName);
  if (!QFileInfo::exists(path)) {
    // completeBaseName drops the last extension ("INTER-BOLD.ttf" gives "INTER-BOLD"), which is
    // the resource key. An empty reader counts as a missing resource.
    const auto bytes = read ? read(QFileInfo(fileName).completeBaseName()) : std::nullopt;
    if (!bytes || !QDir().mkpath(folder))
      return false;
    if (!writeFileAtomically(QFile::encodeName(path).toStdString(),
                             std::string_view(bytes->constData(), bytes->size())))
      return false;
  }
  // An existing file is only registered; its contents are never compared or rewritten.
  return QFontDatabase::addApplicationFont(path) >= 0;
}

bool installFont(const QString &fileName)
{
  return installFont(fileName, defaultFontFolder(), readEmbeddedFont);
}

bool loadFontsWith(const std::function<bool(const QString &fileName)> &install)
{
  // A failing font does not stop the loop; only the final call's result is returned.
  bool last = false;
  for (const char *name : kResourceNames)
    last = install(QString::fromLatin1(name) + QStringLiteral(".ttf"));
  return last;
}

}  // namespace inkory
