#pragma once
// The program's notification-area icon. It wears the application's icon and shows the
// notices of the Notifier seam (information icon, 3000 ms): as its balloons where the
// desktop has a notification area, else through the notifier it holds for that, the
// desktop's notification service unless replaced. It also carries a drop
// mode, off unless a caller sets a cursor or a drag-over or drop-files handler: a drop
// monitor then watches for drags from elsewhere onto the icon, and with a cursor or a
// drop-files handler a nearly invisible drop form is laid over the icon while a drag is
// on it. Owned by its QObject parent (the main window); main thread only. The monitor
// is its child; the drop form and the notifier for desktops without a notification area
// are deleted with it.

#include "platform/notifier.h"
#include "ui/tray_drop_monitor.h"

#include <QIcon>
#include <QList>
#include <QPointer>
#include <QStringList>
#include <QSystemTrayIcon>

#include <functional>
#include <memory>
#include <string>

namespace inkory {

class TrayDropForm;

class TrayIconEx : public QSystemTrayIcon, public Notifier {
  Q_OBJECT
public:
  // sender and source are the icon; x and y relative to the icon's top-left corner;
  // accept starts true and decides whether the drop form takes the files.
  using DragOverEvent =
      std::function<void(TrayIconEx &sender, QObject *source, int x, int y, DragState state, bool &accept)>;
  using DropFilesEvent = std::function<void(TrayIconEx &sender, const QStringList &files)>;

  inline static constexpr int kBalloonMs = 3000;

  // Hidden until made visible. probe says where the drop mode takes its samples; members
  // left empty take the icon's own geometry, the pointer's position and the platform's
  // button state.
  explicit TrayIconEx(QObject *parent = nullptr, TrayDropProbe probe = {});
  // Ends the drop mode first, so that nothing reaches a half-destroyed icon.
  ~TrayIconEx() override;

  // Notifier: the information balloon for kBalloonMs where a notification area exists at
  // this moment (one may come or go while the program runs), else the same title and
  // text through noTrayNotifier().
  void showNotification(const std::string &title, const std::string &text) override;

  // Where notices go while the desktop has no notification area.
  Notifier &noTrayNotifier() const { return *noTray_; }
  // Null restores the desktop's notification service.
  void setNoTrayNotifier(std::unique_ptr<Notifier> notifier);

  // The drop form's cursor; anything but Qt::ArrowCursor (the default, value 0) switches
  // the drop form on.
  Qt::CursorShape cursor() const { return cursor_; }
  void setCursor(Qt::CursorShape cursor);

  // Pictures the icon can be switched between; stored as given, no side effect.
  std::shared_ptr<const QList<QIcon>> imageList() const { return imageList_; }
  void setImageList(std::shared_ptr<const QList<QIcon>> list) { imageList_ = std::move(list); }

  // Index into imageList of the icon's picture, -1 for none. Setting it without a list
  // keeps -1; otherwise the value is clamped into the list (below -1 to 0, past the end
  // to the last), that picture becomes the icon's and the icon is shown.
  int imageIndex() const { return imageIndex_; }
  void setImageIndex(int value);

  const DragOverEvent &onDragOver() const { return onDragOver_; }
  void setOnDragOver(DragOverEvent handler);
  const DropFilesEvent &onDropFiles() const { return onDropFiles_; }
  void setOnDropFiles(DropFilesEvent handler);

  // The running monitor and the drop form, or null while the drop mode does not need them.
  TrayDropMonitor *monitor() const { return monitor_; }
  TrayDropForm *dropForm() const { return dropForm_; }

  // The icon's screen rectangle; all zeros when the system cannot tell.
  TrayRect iconRect() const;

protected:
  // Whether the desktop has a notification area that shows balloons.
  virtual bool trayAvailable() const;
  // The one place a balloon reaches the system.
  virtual void showBalloon(const QString &title, const QString &text, QSystemTrayIcon::MessageIcon icon, int msecs);

private:
  void updateDropMonitor();
  void releaseMonitor();
  void releaseDropForm();
  void monitorDragOver(int x, int y, DragState state, bool &accept);

  Qt::CursorShape cursor_ = Qt::ArrowCursor;
  int imageIndex_ = -1;
  std::shared_ptr<const QList<QIcon>> imageList_;
  DragOverEvent onDragOver_;
  DropFilesEvent onDropFiles_;
  TrayDropProbe probe_;
  QPointer<TrayDropMonitor> monitor_;
  QPointer<TrayDropForm> dropForm_;
  std::unique_ptr<Notifier> noTray_;
};

}  // namespace inkory
