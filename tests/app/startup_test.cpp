/*
 * Checks the two start-up steps against the real process environment. prepareProcess derives the
 * sharing addresses from INKORY_WEB_ORIGIN and turns Qt's own scaling off. configureApplication
 * names the application, makes the per-user folder under XDG_DATA_HOME owner-only, and sets a
 * window icon. The environment variables, the process-wide sharing settings and the one shared
 * test application outlive each test, so each test sets what it reads.
 */
#include "app/startup.h"

#include "app/support/test_application.h"
#include "sharing/kx_settings.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QIcon>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace inkory;

namespace {

TEST(Startup, PrepareProcessSetsTheSharingAddressesAndSwitchesQtScalingOff)
{
  qputenv("INKORY_WEB_ORIGIN", "https://inkory.example.test/");
  qputenv("QT_ENABLE_HIGHDPI_SCALING", "1");
  prepareProcess();
  EXPECT_EQ(processKXSettings().manifestURI, "https://inkory.example.test/manifest.json");
  EXPECT_EQ(qgetenv("QT_ENABLE_HIGHDPI_SCALING"), QByteArray("0"));
  // Rebuilding the settings from an environment without the test origin keeps that origin out of
  // later tests in the same process.
  qunsetenv("INKORY_WEB_ORIGIN");
  setProcessKXSettings(kxSettingsFromEnvironment());
}

TEST(Startup, NamesTheApplicationAndCreatesThePerUserFolder)
{
  QTemporaryDir home;
  ASSERT_TRUE(home.isValid());
  // Pointing XDG_DATA_HOME at a temporary directory puts the per-user folder at home +
  // "/Ostrel/Inkory/", so the expected path can be built here.
  qputenv("XDG_DATA_HOME", home.path().toUtf8());

  QApplication& app = test::testApplication();
  configureApplication(app);

  EXPECT_EQ(QCoreApplication::organizationName(), QStringLiteral("Ostrel"));
  EXPECT_EQ(QCoreApplication::applicationName(), QStringLiteral("Inkory"));
  const QString folder = configFolder();
  EXPECT_EQ(folder, QDir::toNativeSeparators(home.path() + QStringLiteral("/Ostrel/Inkory/")));
  // It holds the sign-in: owner-only, with the vendor's folder above it.
  EXPECT_EQ(QFile::permissions(folder), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadUser |
                                            QFile::WriteUser | QFile::ExeUser);
  EXPECT_EQ(QFile::permissions(home.path() + QStringLiteral("/Ostrel")), QFile::permissions(folder));

  // Made again at every start, and narrowed when something opened it meanwhile (as
  // earlier versions, which made it 0755, left it).
  ASSERT_TRUE(QFile::setPermissions(folder, QFile::permissions(folder) | QFile::ReadOther | QFile::ExeOther));
  // The second call must narrow a folder that already exists, not only create it; the group and
  // other bits set just above have to be cleared.
  configureApplication(app);
  EXPECT_EQ((QFile::permissions(folder) & (QFile::ReadOther | QFile::ExeOther | QFile::ReadGroup)).toInt(), 0);
  EXPECT_TRUE(QDir(folder).exists());

  const QIcon icon = QApplication::windowIcon();
  ASSERT_FALSE(icon.isNull());
  // Each size must come back exactly, not merely as the nearest smaller pixmap.
  for (int size : {16, 32, 48, 64, 128, 256})
    EXPECT_EQ(icon.pixmap(size, size).size(), QSize(size, size)) << size;
}

// A vendor folder left open (by hand, or by an earlier version) is narrowed at start with
// the data folder below it.
TEST(Startup, NarrowsAnOpenOstrelAboveTheDataFolder)
{
  QTemporaryDir home;
  ASSERT_TRUE(home.isValid());
  qputenv("XDG_DATA_HOME", home.path().toUtf8());
  const QString ostrel = home.path() + QStringLiteral("/Ostrel");
  ASSERT_TRUE(QDir().mkpath(ostrel + QStringLiteral("/Inkory")));
  const auto all = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadUser | QFile::WriteUser |
                   QFile::ExeUser | QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther |
                   QFile::WriteOther | QFile::ExeOther;
  // Every bit is set, group and other write included, so all of them must be removed, not just the
  // read ones.
  ASSERT_TRUE(QFile::setPermissions(ostrel, all));

  configureApplication(test::testApplication());
  const auto ownerOnly =
      QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadUser | QFile::WriteUser | QFile::ExeUser;
  EXPECT_EQ(QFile::permissions(ostrel), ownerOnly);
  EXPECT_EQ(QFile::permissions(ostrel + QStringLiteral("/Inkory")), ownerOnly);
}

}  // namespace
