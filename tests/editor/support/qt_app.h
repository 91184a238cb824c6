#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace inkory::test {

// Creates the one QApplication of the test process on first use (offscreen platform).
void ensureQtApp();

// Runs a program with fixed arguments and returns its standard output; fails the
// test when it does not exit with code 0.
QByteArray runTool(const QString &program, const QStringList &args);

// Runs /usr/bin/python3 -c `script` with the given arguments (Debian's python, which has Pillow).
QByteArray runPython(const QString &script, const QStringList &args);

}  // namespace inkory::test
