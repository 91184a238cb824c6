/*
 * Sets up the one QApplication the tests share and runs outside programs for them. ensureQtApp
 * must run before any widget, font or picture work. runTool waits up to a minute; a timeout or a
 * non-zero exit fails the test without stopping it, and whatever standard output was read is still
 * returned.
 */
#include "editor/support/qt_app.h"

#include <QApplication>
#include <QProcess>

#include <gtest/gtest.h>

namespace inkory::test {

void ensureQtApp()
{
  // Later calls return here, so every test can call this and no second application is ever made.
  if (QCoreApplication::instance())
    return;
  qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
    qputenv("QT_QPA_PLATFORM", "offscreen");
  // Kept static because QApplication holds on to argc and argv for as long as it lives.
  static int argc = 1;
  static char name[] = "inkory_tests";
  static char *argv[] = {name, nullptr};
  new QApplication(argc, argv);  // lives until the process ends
}

QByteArray runTool(const QString &program, const QStringList &args)
{
  QProcess process;
  process.start(program, args);
  // 60000 ms; after a timeout the exit code is still checked and the output still returned.
  const bool finished = process.waitForFinished(60000);
  EXPECT_TRUE(finished) << program.toStdString();
  EXPECT_EQ(process.exitCode(), 0) << program.toStdString() << ": " << process.readAllStandardError().toStdString();
  return process.readAllStandardOutput();
}

QByteArray runPython(const QString &script, const QStringList &args)
{
  return runTool(QStringLiteral("/usr/bin/python3"), QStringList{QStringLiteral("-c"), script} + args);
}

}  // namespace inkory::test
