#include "ui/tray_icon.h"

#include "platform/desktop_notifier.h"
#include "platform/mouse_buttons.h"
#include "ui/tray_drop_form.h"

#include <QCursor>
#include <QGuiApplication>

namespace inkory {

TrayIconEx::TrayIconEx(QObject *parent, TrayDropProbe probe)
    : QSystemTrayIcon(parent), probe_(std::move(probe)), noTray_(std::make_unique<DesktopNotifier>())
{
  setIcon(QGuiApplication::windowIcon());
  if (!probe_.iconRect)
    probe_.iconRect = [this] { return iconRect(); };
  if (!probe_.cursorPos)
    probe_.cursorPos = [] {
      const QPoint p = QCursor::pos();
      return TrayPoint{p.x(), p.y()};
    };
  if (!probe_.buttonDown)
    probe_.buttonDown = [] { return isMouseButtonDown(); };
}

TrayIconEx::~TrayIconEx()
{
  cursor_ = Qt::ArrowCursor;
  onDragOver_ = nullptr;
  onDropFiles_ = nullptr;
  releaseMonitor();
  // No event loop may run again to take a later deletion.
  delete dropForm_.data();
}

void TrayIconEx::showNotification(const std::string &title, const std::string &text)
{
  // Without a notification area a balloon shows nowhere: stock GNOME has none, and a
  // failed upload would then never be told.
  if (!trayAvailable()) {
    noTray_->showNotification(title, text);
    return;
  }
  showBalloon(QString::fromStdString(title), QString::fromStdString(text), QSystemTrayIcon::Information, kBalloonMs);
}

void TrayIconEx::setNoTrayNotifier(std::unique_ptr<Notifier> notifier)
{
  noTray_ = notifier ? std::move(notifier) : std::make_unique<DesktopNotifier>();
}

bool TrayIconEx::trayAvailable() const
{
  return QSystemTrayIcon::isSystemTrayAvailable();
}

void TrayIconEx::showBalloon(const QString &title, const QString &text, QSystemTrayIcon::MessageIcon icon, int msecs)
{
  showMessage(title, text, icon, msecs);
}

void TrayIconEx::setCursor(Qt::CursorShape cursor)
{
  if (cursor == cursor_)
    return;
  cursor_ = cursor;
  updateDropMonitor();
}

void TrayIconEx::setOnDragOver(DragOverEvent handler)
{
  // Functions cannot be compared: any setting counts as a change; bringing the drop mode
  // up to date twice does no harm.
  if (!handler && !onDragOver_)
    return;
  onDragOver_ = std::move(handler);
  updateDropMonitor();
}

void TrayIconEx::setOnDropFiles(DropFilesEvent handler)
{
  if (!handler && !onDropFiles_)
    return;
  onDropFiles_ = std::move(handler);
  updateDropMonitor();
}

void TrayIconEx::setImageIndex(int value)
{
  if (value == imageIndex_)
    return;
  if (!imageList_) {
    imageIndex_ = -1;
    return;
  }
  if (value < -1)
    value = 0;
  if (value >= imageList_->size())
    value = int(imageList_->size()) - 1;
  imageIndex_ = value;
  setIcon(value >= 0 ? imageList_->at(value) : QIcon());
  show();
}

TrayRect TrayIconEx::iconRect() const
{
  const QRect g = geometry();
  if (!g.isValid())
    return {};
  return {g.left(), g.top(), g.left() + g.width(), g.top() + g.height()};
}

void TrayIconEx::updateDropMonitor()
{
  const bool wantsForm = onDropFiles_ || cursor_ != Qt::ArrowCursor;
  if (!onDragOver_ && !wantsForm) {
    releaseDropForm();
    releaseMonitor();
    return;
  }
  if (!monitor_) {
    monitor_ = new TrayDropMonitor(probe_, this);
    monitor_->onDragOver = [this](TrayDropMonitor &, int x, int y, DragState state, bool &accept) {
      monitorDragOver(x, y, state, accept);
    };
  }
  if (!wantsForm) {
    // The form lives only while a cursor or a drop handler asks for it; left behind, it
    // would still take drops for a handler that was cleared.
    releaseDropForm();
    return;
  }
  if (!dropForm_) {
    dropForm_ = new TrayDropForm();
    dropForm_->onDropFiles = [this](const QStringList &files) {
      if (const DropFilesEvent handler = onDropFiles_)
        handler(*this, files);
    };
  }
  dropForm_->setCursor(QCursor(cursor_));
}

void TrayIconEx::releaseMonitor()
{
  if (!monitor_)
    return;
  // Detached before it goes: a sample already under way reports to nobody.
  monitor_->stop();
  monitor_->deleteLater();
  monitor_ = nullptr;
}

void TrayIconEx::releaseDropForm()
{
  if (!dropForm_)
    return;
  dropForm_->hide();
  dropForm_->onDropFiles = nullptr;
  // Later, not now: this may run inside the form's own drop handler.
  dropForm_->deleteLater();
  dropForm_ = nullptr;
}

void TrayIconEx::monitorDragOver(int x, int y, DragState state, bool &accept)
{
  if (const DragOverEvent handler = onDragOver_)
    handler(*this, this, x, y, state, accept);
  if (!dropForm_)
    return;
  switch (state) {
  case dsDragEnter: {
    const TrayRect r = probe_.iconRect();
    dropForm_->setAcceptDrops(onDropFiles_ && accept);
    dropForm_->showOver(QRect(r.left, r.top, r.right - r.left, r.bottom - r.top));
    break;
  }
  case dsDragMove:
    dropForm_->setAcceptDrops(onDropFiles_ && accept);
    break;
  case dsDragLeave:
    dropForm_->hide();
    break;
  }
}

}  // namespace inkory
