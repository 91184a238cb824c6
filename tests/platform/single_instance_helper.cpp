// A stand-in for the program's start-up around the single-instance guard, for tests that
// need real second processes. It does what main() does: create the application, start
// the guard before any window; a second instance hands its arguments over and ends with
// 0 (1 when the hand-over failed); the first instance shows a window and runs the loop.
//
// The first instance writes lines to standard output, each flushed at once:
//   ready <server name>             the guard serves the channel and the loop runs
//   window                          the main window is shown
//   params <modal> <n> <hex>...     one received list: 1 when a modal loop was running,
//                                   the item count, each item as hex of its UTF-8
// With --modal as its only argument it opens a modal dialog (a nested event loop) right
// after the window, as the welcome window does. It quits on receiving the single item
// "--quit-helper". A second instance writes "window" only if it wrongly makes one, and
// its failure text to standard error.
#include "platform/single_instance.h"

#include <QApplication>
#include <QDialog>
#include <QTimer>
#include <QWidget>

#include <cstdio>

namespace {

void say(const QByteArray &line)
{
  std::fwrite(line.constData(), 1, std::size_t(line.size()), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char **argv)
{
  QApplication app(argc, argv);
  inkory::OneInstance guard(QStringLiteral("OstrelInkorySingleInstance"));
  switch (guard.start()) {
  case inkory::OneInstance::StartResult::server:
    break;
  case inkory::OneInstance::StartResult::client:
    if (guard.clientPostParams())
      return 0;
    std::fprintf(stderr, "%s\n", qPrintable(guard.errorString()));
    return 1;
  case inkory::OneInstance::StartResult::notResponding:
  case inkory::OneInstance::StartResult::failed:
    std::fprintf(stderr, "%s\n", qPrintable(guard.errorString()));
    return 1;
  }

  say("ready " + guard.serverName().toUtf8());
  QWidget window;
  QDialog *modal = nullptr;
  QObject::connect(&guard, &inkory::OneInstance::paramsReceived, &window, [&](const QStringList &params) {
    if (params == QStringList{QStringLiteral("--quit-helper")}) {
      if (modal)
        modal->reject();
      QTimer::singleShot(0, &app, &QCoreApplication::quit);
      return;
    }
    QByteArray line =
        "params " + QByteArray(modal && modal->isVisible() ? "1" : "0") + " " + QByteArray::number(params.size());
    for (const QString &item : params)
      line += " " + (item.isEmpty() ? QByteArray("-") : item.toUtf8().toHex());
    say(line);
  });
  window.show();
  say("window");

  if (app.arguments().mid(1) == QStringList{QStringLiteral("--modal")}) {
    QDialog dialog(&window);
    modal = &dialog;
    QTimer::singleShot(0, &dialog, [] { say("modal"); });
    dialog.exec();
    modal = nullptr;
    return 0;
  }
  return app.exec();
}
