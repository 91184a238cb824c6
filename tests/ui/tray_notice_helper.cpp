// Stands in for the program around its tray icon, so that the desktop-notice tests see
// what a real display, a real notification area and a real notification service make of
// the icon's notices. It holds one visible TrayIconEx, as the program does, and obeys
// lines on standard input, answering each with one line on standard output:
//
//   tray                  waits until a notification area holds the icon: "tray ready"
//   notice<TAB>T<TAB>X    the icon's notice, title T and text X: "shown"
//   balloon               waits until a balloon is on the screen: "balloon"
//   direct<TAB>T<TAB>X    the same through the icon's no-tray notifier: "sent"
//
// A wait that finds nothing within a minute answers "timed out". The helper ends when
// its input ends.
#include "ui/tray_drop_form.h"
#include "ui/tray_icon.h"

#include <QApplication>
#include <QIcon>
#include <QPixmap>
#include <QSocketNotifier>
#include <QTest>
#include <QWidget>

#include <unistd.h>

#include <cstdio>
#include <string>

namespace {

constexpr int kWaitMs = 60000;

void answer(const char *line)
{
  std::printf("%s\n", line);
  std::fflush(stdout);
}

bool balloonShown()
{
  for (QWidget *w : QApplication::topLevelWidgets())
    if (w->isVisible() && w->inherits("QBalloonTip"))
      return true;
  return false;
}

}  // namespace

int main(int argc, char **argv)
{
  QApplication app(argc, argv);
  // The icon wears the application's icon, as in the program; without one there is
  // nothing to embed.
  QPixmap picture(16, 16);
  picture.fill(Qt::magenta);
  QApplication::setWindowIcon(QIcon(picture));
  inkory::TrayIconEx tray;
  tray.setVisible(true);

  std::string pending;
  QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
  QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
    char buffer[4096];
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n <= 0) {
      input.setEnabled(false);
      app.quit();
      return;
    }
    pending.append(buffer, size_t(n));
    for (size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1)) {
      const QStringList words = QString::fromStdString(pending.substr(0, end)).split(QLatin1Char('\t'));
      const QString command = words.value(0);
      if (command == QLatin1String("tray")) {
        // Embedded: the notification area has given the icon its place.
        const bool ready = QTest::qWaitFor(
            [&] { return QSystemTrayIcon::isSystemTrayAvailable() && tray.geometry().isValid(); }, kWaitMs);
        answer(ready ? "tray ready" : "timed out");
      } else if (command == QLatin1String("notice") && words.size() == 3) {
        static_cast<inkory::Notifier &>(tray).showNotification(words[1].toStdString(), words[2].toStdString());
        answer("shown");
      } else if (command == QLatin1String("balloon")) {
        answer(QTest::qWaitFor(balloonShown, kWaitMs) ? "balloon" : "timed out");
      } else if (command == QLatin1String("direct") && words.size() == 3) {
        tray.noTrayNotifier().showNotification(words[1].toStdString(), words[2].toStdString());
        answer("sent");
      } else {
        answer("unknown command");
      }
    }
  });
  return app.exec();
}
